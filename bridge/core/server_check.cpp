/*
 * Decides at start-up whether the automation server needs registering, and runs the registration
 * through the shell's ServerInstallation, telling the user of each failure through BridgeUi. The
 * object check comes first, so a working server never causes a prompt, and the program's presence
 * is checked before any process is started.
 */
#include "bridge/core/server_check.h"

#include <exception>

#include "bridge/core/bridge_texts.h"

namespace kestrell {

std::string RegistrationCommandLine(const std::string& serverProgramPath) {
  return "\"" + serverProgramPath + "\"\t/regserver";
}

ServerCheckOutcome CheckServerInstalled(ServerInstallation& installation, BridgeUi& ui) {
  if (installation.CanCreateObject()) return ServerCheckOutcome::Installed;
  if (!ui.AskYesNo(text::AskRegisterServer())) return ServerCheckOutcome::Declined;
  std::string failure;
  try {
    const std::string path = installation.ServerProgramPath();
    if (!installation.ProgramExists(path)) {
      ui.ShowMessage(text::InstallFailed() + path + text::FileMissing(), MessageKind::Information);
      return ServerCheckOutcome::ProgramMissing;
    }
    const ProgramRun run =
        installation.RunProgram(RegistrationCommandLine(path), kRegistrationTimeoutMs);
    switch (run.outcome) {
      case ProgramRun::Outcome::Exited:
        if (run.exitCode == 0) return ServerCheckOutcome::Registered;
        // A non-zero exit code is reported together with its value.
        failure = text::RegistrationEndedWithCode(run.exitCode);
        break;
      case ProgramRun::Outcome::TimedOut:
        // The wait is shown in whole seconds, 15 for the 15000 ms limit.
        failure = text::RegistrationNotEnded(kRegistrationTimeoutMs / 1000);
        break;
      case ProgramRun::Outcome::NotStarted:
        failure = path + text::ProgramNotStarted();
        break;
    }
    ui.ShowMessage(text::InstallFailed() + failure, MessageKind::Information);
    return ServerCheckOutcome::RegistrationFailed;
  } catch (const std::exception& error) {
    // An exception from any step in the try block, such as RunProgram, ends here, and its message
    // is shown.
    failure = error.what();
  }
  ui.ShowMessage(text::InstallFailed() + failure, MessageKind::Information);
  return ServerCheckOutcome::StartFailed;
}

}  // namespace kestrell
