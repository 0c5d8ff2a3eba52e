// kestrell-cli --ini FILE --port DEVICE [--once] [--trace FILE] [--report KEY [ARG1 [ARG2]]]
#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "bridge/cli/cli_app.h"
#include "bridge/cli/local_printer_adapter.h"
#include "server/link/wire_trace.h"

namespace {

// The signal handler only stores to this flag; the CLI run reads it through the services, so
// SIGINT or SIGTERM does not kill the process outright.
std::atomic<bool> stopRequested{false};

extern "C" void RequestStop(int) { stopRequested = true; }

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrell;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // Help is looked for before parsing, so it prints the usage and exits with kExitOk even beside
  // arguments the parser would refuse.
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      std::cout << cli::UsageText();
      return cli::kExitOk;
    }
  }
  std::string error;
  const auto options = cli::ParseCliArguments(arguments, error);
  if (!options) {
    std::cerr << "kestrell-cli: " << error << "\n" << cli::UsageText();
    return cli::kExitUsage;
  }
  // An unwritable trace file stops the run with the usage exit code before the printer adapter is
  // made.
  if (!options->traceFile.empty()) {
    auto trace = tallerin::WireTrace::Open(options->traceFile);
    if (!trace) {
      std::cerr << "kestrell-cli: cannot write the trace " << options->traceFile << "\n";
      return cli::kExitUsage;
    }
    tallerin::WireTrace::SetForProcess(std::move(trace));
  }
  std::signal(SIGINT, RequestStop);
  std::signal(SIGTERM, RequestStop);

  cli::LocalPrinterAdapter printer(options->port);
  cli::StreamUi ui(std::cerr);
  SystemClock clock;
  ThreadSleeper sleeper;
  RealFileOps files;
  // The services hold references to these locals, which outlive RunKestrellCli.
  cli::CliServices services{printer, ui, clock, sleeper, files, std::cout, stopRequested};
  services.watchDirectory = cli::WatchDirectory;
  services.makeWakeUp = cli::MakeWakeUp;
  return cli::RunKestrellCli(*options, services);
}
