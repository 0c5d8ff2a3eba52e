// The start-up check that the automation server can be used, and the command line
// that registers it. The decisions are here; creating the object, looking for the
// program file and starting a process are the shell's.
#pragma once

#include <string>

#include "bridge/core/platform.h"

namespace kestrell {

// The server's program file, expected beside the bridge's own.
inline constexpr const char* kServerProgramName = "Tallerin.exe";

// The command line that registers the server: the program's full path in quotes,
// one TAB and "/regserver". The quotes keep a path with blanks in one piece (the
// system would otherwise try "C:\Program" first); the server finds its switch by the
// "/" whatever stands before it. Code page 1251 text.
std::string RegistrationCommandLine(const std::string& serverProgramPath);

// How long the check waits for the registering process before it gives up on it.
inline constexpr int kRegistrationTimeoutMs = 15000;

// How a program that RunProgram started ended.
struct ProgramRun {
  enum class Outcome {
    NotStarted,  // the process could not be created
    TimedOut,    // still running when the time was up; left to run
    Exited,      // ended; exitCode holds its code
  };
  Outcome outcome = Outcome::NotStarted;
  unsigned long exitCode = 0;
};

// What the shell supplies to the check.
class ServerInstallation {
 public:
  virtual ~ServerInstallation() = default;
  // Creates an object by the server's ProgID and releases it at once; false when
  // the creation fails for any reason.
  virtual bool CanCreateObject() = 0;
  // Full path of the server's program file (code page 1251).
  virtual std::string ServerProgramPath() = 0;
  virtual bool ProgramExists(const std::string& path) = 0;
  // Starts a process from the command line alone and waits for its end, at most
  // `timeoutMs`.
  virtual ProgramRun RunProgram(const std::string& commandLine, int timeoutMs) = 0;
};

enum class ServerCheckOutcome {
  Installed,           // the object could be created; nothing asked
  Declined,            // the user answered No
  ProgramMissing,      // the program file is not there; the user was told
  Registered,          // the registering process ended with code 0
  RegistrationFailed,  // it did not start, did not end in time or ended with
                       // another code; the user was told
  StartFailed,         // RunProgram threw; the user was told
};

// Asks whether to register the server when its object cannot be created, and on
// Yes runs the registration and waits for it, so that the connection that follows
// finds the server registered. Every failure is shown here; nothing is thrown.
ServerCheckOutcome CheckServerInstalled(ServerInstallation& installation, BridgeUi& ui);

}  // namespace kestrell
