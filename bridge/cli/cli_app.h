// kestrell-cli: the bridge without a window, for a shop whose cash register runs
// on Linux. Messages the windowed bridge shows in boxes go to stderr.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bridge/core/bridge.h"
#include "bridge/cli/directory_watch.h"
#include "bridge/core/platform.h"
#include "bridge/core/printer.h"

namespace kestrell::cli {

enum ExitCode : int {
  kExitOk = 0,
  kExitFailure = 1,        // not connected, a failed pass with --once, a failed report
  kExitUsage = 2,          // bad arguments, or a settings file missing or unreadable
  kExitDirectoryBusy = 3,  // another bridge watches the directory
};

struct CliOptions {
  std::filesystem::path iniFile;
  std::string port;
  std::string traceFile;  // empty: no wire trace
  bool once = false;
  bool pollOnly = false;                  // no change notifications: the polling interval alone
  std::optional<std::string> httpListen;  // HOST:PORT in place of Fisk.ini's HttpListen
  std::optional<std::string> reportKey;   // code page 1251
  std::optional<std::string> reportFirstArgument;
  std::optional<std::string> reportSecondArgument;
};

// Arguments after the program name, as UTF-8. Nothing, with `error` set, when they
// are not usable.
std::optional<CliOptions> ParseCliArguments(const std::vector<std::string>& arguments,
                                            std::string& error);
std::string UsageText();

// Writes messages as UTF-8 lines to a stream; answers every question with No.
class StreamUi : public BridgeUi {
 public:
  explicit StreamUi(std::ostream& out) : out_(out) {}
  void ShowMessage(const std::string& text, MessageKind kind) override;
  // A line, as any message: writing it holds up nothing.
  void Notify(const std::string& text, MessageKind kind) override { ShowMessage(text, kind); }
  bool AskYesNo(const std::string& text) override;
  // One line when the printer stops being ready, one when it is back.
  void PrinterReadinessChanged(bool ready, const std::string& text) override;
  // The identity goes to the program's standard output (CliServices::out) instead.
  void PrinterIdentified(const DeviceIdentity&) override {}

 private:
  std::ostream& out_;
};

struct CliServices {
  Printer& printer;
  BridgeUi& ui;
  Clock& clock;
  Sleeper& sleeper;
  FileOps& files;
  std::ostream& out;  // the printer's identity, once the printer answered
  const std::atomic<bool>& stopRequested;
  // Wakes the passes when the directory changes (or the wake-up is signalled);
  // none: the polling interval alone.
  std::function<std::unique_ptr<DirectoryWatch>(const std::filesystem::path&, WakeUp*)>
      watchDirectory = nullptr;
  // Wakes the passes when the HTTP door queued a task; none: the interval alone.
  std::function<std::unique_ptr<WakeUp>()> makeWakeUp = nullptr;
};

// Reads the settings, starts the HTTP door when HttpListen (or --http) names an
// address, connects with the start-up clean-up and probe, then runs one report
// (--report) or polling passes until stopped (or, with --once, until no waiting
// file is left). Returns the process's exit code.
int RunKestrellCli(const CliOptions& options, CliServices services);

}  // namespace kestrell::cli
