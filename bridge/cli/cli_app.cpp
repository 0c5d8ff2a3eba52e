/*
 * Runs the bridge without a window. ParseCliArguments turns the command-line words into
 * CliOptions, and RunKestrellCli reads the settings, optionally starts the HTTP door, claims the
 * watched directory, starts the bridge and then either runs one report record or hands control to
 * PollUntilStopped. PollUntilStopped repeats Bridge::Tick and sleeps between passes on a directory
 * watch, a wake-up or plain sliced waits. The shared stopRequested flag ends every wait. StreamUi
 * and IdentityPrintingUi turn the bridge's code page 1251 texts into UTF-8 lines on streams.
 */
#include "bridge/cli/cli_app.h"

#include <algorithm>

#include "bridge/core/command_records.h"
#include "bridge/core/bridge_texts.h"
#include "bridge/core/file_system.h"
#include "bridge/core/settings.h"
#include "bridge/http/http_door.h"
#include "bridge/http/http_settings.h"
#include "common/argument_reader.h"
#include "common/text_codec.h"

namespace kestrell::cli {

namespace {

// Pauses are cut into slices so that a stop request is seen soon.
constexpr int kWaitSliceMs = 100;

// Converts from code page 1251 and drops the CR of each CRLF, so "a\r\nb" becomes "a\nb". After an
// erase the search resumes at the same position, which now holds the LF.
std::string Utf8Line(const std::string& cp1251) {
  std::string line = tallerin::Utf8FromCp1251(cp1251);
  for (std::size_t at = line.find("\r\n"); at != std::string::npos; at = line.find("\r\n", at)) {
    line.erase(at, 1);
  }
  return line;
}

// Sleeps in slices of at most kWaitSliceMs and checks the stop flag before each one, so 250 ms is
// slept as 100, 100 and 50. A zero or negative time sleeps nothing.
void WaitFor(int milliseconds, const CliServices& services) {
  while (milliseconds > 0 && !services.stopRequested) {
    const int slice = std::min(milliseconds, kWaitSliceMs);
    services.sleeper.Sleep(slice);
    milliseconds -= slice;
  }
}

// The shell's messages as they are; the identity, once known, as three lines on
// the program's output.
class IdentityPrintingUi : public ForwardingUi {
 public:
  IdentityPrintingUi(BridgeUi& ui, std::ostream& out) : ForwardingUi(ui), out_(out) {}
  // Prints the three identity lines first, then forwards, so the wrapped UI still learns the
  // identity. StreamUi's own PrinterIdentified writes nothing.
  void PrinterIdentified(const DeviceIdentity& identity) override {
    out_ << Utf8Line(text::DeviceSerialLabel() + identity.deviceSerial) << "\n"
         << Utf8Line(text::MemorySerialLabel() + " " + identity.memorySerial) << "\n"
         << Utf8Line(text::TaxNumberLabel() + " <" + identity.taxNumber + ">") << std::endl;
    ForwardingUi::PrinterIdentified(identity);
  }

 private:
  std::ostream& out_;
};

// Returns the exit code. Without --once it leaves only on a stop request. With --once it also
// leaves on a failed pass or when nothing is left to print.
int PollUntilStopped(Bridge& bridge, const CliOptions& options, const CliServices& services,
                     WakeUp* wake) {
  const int interval = bridge.settings().pollIntervalMs;
  // A zero or negative interval without --once turns passes off entirely; the process then only
  // waits to be stopped.
  if (!options.once && interval <= 0) {
    services.ui.ShowMessage("VremeZaProverkaMS is 0: polling is off", MessageKind::Information);
    while (!services.stopRequested) WaitFor(kWaitSliceMs, services);
    return kExitOk;
  }
  std::unique_ptr<DirectoryWatch> watch;
  while (!services.stopRequested) {
    // Made (again) when missing: the directory may appear after the start.
    if (!watch && !options.once && !options.pollOnly && services.watchDirectory) {
      watch = services.watchDirectory(PathFromText(bridge.settings().watchedDirectory), wake);
    }
    const PassOutcome outcome = bridge.Tick();
    // With --once the outcome alone decides: progress runs the next pass at once, and a waiting or
    // busy printer is retried after one slice.
    if (options.once) {
      switch (outcome) {
        case PassOutcome::Moved:
        case PassOutcome::TaskPrinted:
          continue;
        case PassOutcome::Failed:
          return kExitFailure;
        // The printer is waited for: the file and its receipt are finished when it is back.
        case PassOutcome::Waiting:
        case PassOutcome::Busy:
          WaitFor(kWaitSliceMs, services);
          continue;
        case PassOutcome::NothingToPrint:  // the bridge said why of each file left
          return kExitOk;
        // Any other outcome ends the run as a success.
        default:
          return kExitOk;
      }
    }
    // More files or tasks may wait.
    if (outcome == PassOutcome::Moved || outcome == PassOutcome::TaskPrinted) continue;
    // The watch's Wait also ends on the HTTP wake-up. Files reported as settled are handed to the
    // bridge before the next pass.
    if (watch) {
      // A file that arrives, or a task, wakes the next pass at once; the interval
      // stays the fallback.
      if (watch->Wait(interval)) {
        for (const auto& name : watch->TakeSettledFiles()) bridge.FileSettled(name);
      }
    } else if (wake != nullptr) {
      // Without a watch, only an HTTP task or the interval ends the wait.
      wake->Wait(interval);
    } else {
      WaitFor(interval, services);
    }
  }
  return kExitOk;
}

}  // namespace

std::string UsageText() {
  return "usage: kestrell-cli --ini FILE --port DEVICE [--once] [--poll-only] [--trace FILE]\n"
         "                   [--http HOST:PORT] [--report KEY [ARG1 [ARG2]]]\n"
         "  --ini FILE     the settings (section FiscPrint of a Fisk.ini)\n"
         "  --port DEVICE  the printer's serial device, e.g. /dev/ttyUSB0, or\n"
         "                 tcp://HOST:PORT for a printer on the network\n"
         "  --trace FILE   append every frame sent and received to FILE\n"
         "  --once         stop when no sales file waits any more\n"
         "  --poll-only    look at the directory only every VremeZaProverkaMS, without\n"
         "                change notifications (for directories on network shares)\n"
         "  --report KEY   run one command record (DOSN, DOBNS, PO, FP, FP1, BL, BL1, ...)\n"
         "                 with its arguments, as the report buttons do, and stop\n"
         "  --http HOST:PORT  serve the HTTP door there (in place of Fisk.ini's HttpListen)\n";
}

// Options may come in any order, and a repeated one overwrites the earlier value. Flags take no
// value. Every other option fails with "NAME needs a value" when the reader yields none.
std::optional<CliOptions> ParseCliArguments(const std::vector<std::string>& arguments,
                                            std::string& error) {
  using tallerin::ArgumentReader;
  constexpr ArgumentReader::Values kNotAnOption = ArgumentReader::Values::kNotAnOption;
  CliOptions options;
  bool haveIni = false;
  ArgumentReader reader(arguments);
  while (!reader.AtEnd()) {
    const std::string argument = reader.Next();
    auto value = [&](const char* name) -> std::optional<std::string> {
      std::optional<std::string> found = reader.Value(kNotAnOption);
      if (!found) error = std::string(name) + " needs a value";
      return found;
    };
    if (argument == "--ini") {
      const auto file = value("--ini");
      if (!file) return std::nullopt;
      // The argument is UTF-8, so the path is built with u8path. haveIni is kept apart because the
      // path itself is not checked for emptiness.
      options.iniFile = std::filesystem::u8path(*file);
      haveIni = true;
    } else if (argument == "--port") {
      const auto port = value("--port");
      if (!port) return std::nullopt;
      options.port = *port;
    } else if (argument == "--trace") {
      const auto file = value("--trace");
      if (!file) return std::nullopt;
      options.traceFile = *file;
    } else if (argument == "--http") {
      const auto address = value("--http");
      if (!address) return std::nullopt;
      options.httpListen = *address;
    } else if (argument == "--once") {
      options.once = true;
    } else if (argument == "--poll-only") {
      options.pollOnly = true;
    } else if (argument == "--report") {
      const auto key = value("--report");
      if (!key) return std::nullopt;
      options.reportKey = tallerin::Cp1251FromUtf8(*key);
      // A C line with an unknown key is passed over; on the command line it is a typo.
      if (!CommandTextForKey(*options.reportKey, "", "")) {
        error = "unknown report key: " + *key;
        return std::nullopt;
      }
      // Up to two arguments may follow the key; each is taken only if the reader yields one.
      if (const auto first = reader.Value(kNotAnOption)) {
        options.reportFirstArgument = tallerin::Cp1251FromUtf8(*first);
      }
      if (const auto second = reader.Value(kNotAnOption)) {
        options.reportSecondArgument = tallerin::Cp1251FromUtf8(*second);
      }
    } else {
      error = "unknown argument: " + argument;
      return std::nullopt;
    }
  }
  // An empty --port value counts as missing.
  if (!haveIni || options.port.empty()) {
    error = "--ini and --port are required";
    return std::nullopt;
  }
  return options;
}

// Only messages of kind Error get the "error:" prefix.
void StreamUi::ShowMessage(const std::string& text, MessageKind kind) {
  out_ << (kind == MessageKind::Error ? "kestrell-cli: error: " : "kestrell-cli: ")
       << Utf8Line(text) << std::endl;
}

bool StreamUi::AskYesNo(const std::string& text) {
  // Nobody can answer, so the question is logged with its answer and every question is declined.
  out_ << "kestrell-cli: " << Utf8Line(text) << " -> no" << std::endl;
  return false;
}

void StreamUi::PrinterReadinessChanged(bool ready, const std::string& text) {
  out_ << (ready ? "kestrell-cli: printer ready: " : "kestrell-cli: printer not ready: ")
       << Utf8Line(text) << std::endl;
}

// The steps run in this order: settings, HTTP checks, door and bridge set-up, directory claim,
// door start, start-up, connection check, then a report or polling.
int RunKestrellCli(const CliOptions& options, CliServices services) {
  // The file named on the command line must be there: defaults in its place would
  // watch a directory nobody asked for. Keys missing from it still take defaults.
  BridgeSettings settings;
  try {
    // A missing file or a directory is refused with its own message before ReadSettings.
    // Exceptions from ReadSettings give the same kExitUsage.
    const char* problem =
        !services.files.Exists(options.iniFile)       ? "the settings file does not exist"
        : services.files.IsDirectory(options.iniFile) ? "a directory, not a settings file"
                                                      : nullptr;
    if (problem != nullptr) {
      services.ui.ShowMessage(TextFromPath(options.iniFile) + ": " + problem, MessageKind::Error);
      return kExitUsage;
    }
    settings = ReadSettings(options.iniFile);
  } catch (const std::exception& error) {
    services.ui.ShowMessage(error.what(), MessageKind::Error);
    return kExitUsage;
  }
  if (options.httpListen) settings.httpListen = *options.httpListen;
  // A report run never serves HTTP, even when HttpListen is set.
  const bool serveHttp = !settings.httpListen.empty() && !options.reportKey;
  if (serveHttp) {
    if (const auto refusal = http::HttpSettingsRefusal(http::HttpSettingsOf(settings))) {
      services.ui.ShowMessage(*refusal, MessageKind::Error);
      return kExitUsage;
    }
  }
  // Made only when the door will serve and a factory exists. The door's callback signals it so a
  // queued task wakes the waiting pass. Declared before the door, it is destroyed after it, so the
  // captured reference stays valid.
  std::unique_ptr<WakeUp> wake = serveHttp && services.makeWakeUp ? services.makeWakeUp() : nullptr;
  Clock& clock = services.clock;
  http::HttpDoor door(
      [&wake] {
        if (wake) wake->Signal();
      },
      [&clock] { return clock.SteadyMilliseconds(); });
  IdentityPrintingUi identityUi(services.ui, services.out);
  // The bridge's messages pass through FactsUi, which is given the door's facts, then
  // IdentityPrintingUi, then the caller's UI.
  http::FactsUi ui(identityUi, door.facts());
  Bridge bridge(settings, ui, services.clock, services.sleeper, services.files);
  bridge.SetPrinter(&services.printer);
  // A report prints nothing from the directory, so it may run beside a bridge.
  if (!options.reportKey && bridge.ClaimWatchedDirectory() == LockOutcome::HeldByOther) {
    services.ui.ShowMessage(text::DirectoryHeldByOther(bridge.settings().watchedDirectory),
                            MessageKind::Error);
    return kExitDirectoryBusy;
  }

  if (serveHttp) {
    if (const auto failure = door.Start(bridge, services.files, services.clock)) {
      // The failure text is UTF-8 and is converted to code page 1251, the encoding the UI expects.
      services.ui.ShowMessage(tallerin::Cp1251FromUtf8(settings.httpListen + ": " + *failure),
                              MessageKind::Error);
      return kExitFailure;
    }
    services.ui.ShowMessage("HTTP door listening on port " + std::to_string(door.port()),
                            MessageKind::Information);
  }
  try {
    // Start-up errors are only shown; whether the run continues depends solely on DeviceConnected
    // below.
    bridge.StartUp();
  } catch (const std::exception& error) {
    // As in the windowed bridge: an error before the connection leaves it not
    // connected; a refused start-up step leaves it connected, and the passes ask again.
    services.ui.ShowMessage(error.what(), MessageKind::Error);
  }
  if (!bridge.DeviceConnected()) return kExitFailure;

  if (options.reportKey) {
    try {
      // The printer is waited for, as the passes wait for it.
      while (!bridge.AwaitPrinter()) {
        if (services.stopRequested) return kExitFailure;
        WaitFor(kWaitSliceMs, services);
      }
      bridge.RunCommandRecord(
          KeyRecord(*options.reportKey, options.reportFirstArgument, options.reportSecondArgument),
          0);
    } catch (const std::exception& error) {
      services.ui.ShowMessage(error.what(), MessageKind::Error);
      return kExitFailure;
    }
    return kExitOk;
  }

  // A missing directory is only reported; polling starts anyway, and the watch is made once the
  // directory exists.
  if (!services.files.IsDirectory(PathFromText(bridge.settings().watchedDirectory))) {
    services.ui.ShowMessage(
        bridge.settings().watchedDirectory + ": the watched directory does not exist (yet)",
        MessageKind::Information);
  }
  const int exitCode = PollUntilStopped(bridge, options, services, wake.get());
  // The door is stopped only after polling has returned.
  door.Stop();
  return exitCode;
}

}  // namespace kestrell::cli
