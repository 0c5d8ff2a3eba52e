// tallerin-cmd: sends command texts to a fiscal printer on a serial device, the way
// the automation server's ExecuteCommand does, and prints the replies.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tools/tallerin_cmd/arguments.h"
#include "server/link/device_list.h"
#include "server/automation/local_printer.h"
#include "common/argument_reader.h"
#include "common/text_codec.h"
#include "server/link/wire_trace.h"

namespace {

constexpr const char* kUsage =
    "usage: tallerin-cmd --port DEVICE [--retries N] [--status] [--close-all] [--trace FILE]\n"
    "                    [COMMAND-TEXT...]\n"
    "       tallerin-cmd --scan [--ports P1,P2,...] [--trace FILE]\n"
    "  DEVICE is a serial device, or tcp://HOST:PORT for a printer on the network.\n"
    "  Each COMMAND-TEXT is one printer command, e.g. \"status\", \"\\\\74 X\" or\n"
    "  \"RegisterItem Хляб<TAB>Б1.20*1\". After each, the reply data is printed on a line\n"
    "  of its own; with --status, then the six status bytes in hex. --close-all closes\n"
    "  whatever receipt is open after the commands. Exit: 0 done, 1 the printer or the\n"
    "  line failed (message on stderr), 2 bad usage.\n"
    "  --scan probes the serial ports (the given ones, or the PC's serial ports) for\n"
    "  printers and prints one line per printer found: port, device serial number,\n"
    "  fiscal-memory serial number and tax number, separated by tabs; exit 1 when none.\n"
    "  --trace FILE appends every frame sent and received to FILE (rolled over into\n"
    "  FILE.1 at 4 MiB).\n";

// Filled by main's argument loop; which fields may go together is checked only after the whole
// command line is read.
struct Options {
  bool scan = false;
  std::vector<std::string> scanPorts;
  std::string port;
  std::string trace;
  // A negative value means --retries was not given, and the link keeps its own setting.
  int retries = -1;
  bool status = false;
  bool closeAll = false;
  std::vector<std::string> commands;
};

int Usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "tallerin-cmd: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 2;
}

// Rejects an empty value, trailing characters and anything outside 0 to 9: "3x" stops at 'x' and
// "10" is too large. On failure `retries` is left unchanged.
bool ParseRetries(const char* text, int& retries) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 9) return false;
  retries = int(value);
  return true;
}

// The message for stderr: UTF-8 with plain line ends.
std::string ForTerminal(const std::string& cp1251) {
  // Only a CR directly followed by LF is dropped, and leading newlines are stripped: "\r\nNo
  // paper\r\n" becomes "No paper\n".
  std::string text = tallerin::Utf8FromCp1251(cp1251);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  while (!out.empty() && out.front() == '\n') out.erase(out.begin());
  return out;
}

int Fail(const tallerin::LocalPrinter& printer) {
  std::string text = ForTerminal(printer.LastError());
  // Guarantees exactly one line end, including when the error text is empty.
  if (text.empty() || text.back() != '\n') text += '\n';
  std::fputs(text.c_str(), stderr);
  return 1;
}

void PrintReply(const tallerin::LocalPrinter& printer, bool withStatus) {
  std::printf("%s\n", tallerin::Utf8FromCp1251(printer.LastResult()).c_str());
  if (withStatus) {
    const uint8_t* s = printer.LastReply().status;
    std::printf("%02X %02X %02X %02X %02X %02X\n", s[0], s[1], s[2], s[3], s[4], s[5]);
  }
  // Flushed after each reply, so its output shows before the next command goes to the printer.
  std::fflush(stdout);
}

std::vector<std::string> SplitPorts(const std::string& list) {
  std::vector<std::string> ports;
  std::size_t start = 0;
  // Using <= lets the piece after the last comma be read. Empty pieces are skipped: "COM1,,COM3,"
  // gives COM1 and COM3, and "" gives nothing, which main refuses.
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    if (comma > start) ports.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return ports;
}

int Scan(const Options& options) {
  auto source = tallerin::MakePlatformPortSource(options.scanPorts);
  tallerin::DeviceList devices(*source);
  const uint32_t found = devices.Rescan();
  for (uint32_t i = 0; i < found; ++i) {
    const auto entry = devices.Entry(int32_t(i));
    const std::string* tax = entry->TaxNumber();
    std::printf("%s\t%s\t%s\t%s\n", entry->PortName().c_str(),
                tallerin::Utf8FromCp1251(entry->DeviceSerial()).c_str(),
                tallerin::Utf8FromCp1251(entry->MemorySerial()).c_str(),
                tax ? tallerin::Utf8FromCp1251(*tax).c_str() : "");
  }
  if (found == 0) std::fputs("tallerin-cmd: no printer found\n", stderr);
  return found == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = Utf8Arguments(argc, argv);
  Options options;
  bool onlyCommands = false;
  tallerin::ArgumentReader reader(
      std::vector<std::string>(args.begin() + std::min<std::size_t>(1, args.size()), args.end()));
  constexpr auto kAny = tallerin::ArgumentReader::Values::kAny;
  while (!reader.AtEnd()) {
    const std::string arg = reader.Next();
    // After "--", every word is a command text, even one that starts with dashes.
    if (onlyCommands) {
      options.commands.push_back(arg);
    } else if (arg == "--") {
      onlyCommands = true;
    } else if (arg == "--port") {
      const auto port = reader.Value(kAny);
      if (!port) return Usage("--port needs a device");
      options.port = *port;
    } else if (arg == "--trace") {
      const auto file = reader.Value(kAny);
      if (!file) return Usage("--trace needs a file");
      options.trace = *file;
    } else if (arg == "--retries") {
      const auto retries = reader.Value(kAny);
      if (!retries || !ParseRetries(retries->c_str(), options.retries))
        return Usage("--retries needs a number from 0 to 9");
    } else if (arg == "--scan") {
      options.scan = true;
    } else if (arg == "--ports") {
      const auto ports = reader.Value(kAny);
      if (!ports) return Usage("--ports needs a list of ports");
      options.scanPorts = SplitPorts(*ports);
      if (options.scanPorts.empty()) return Usage("--ports needs a list of ports");
    } else if (arg == "--status") {
      options.status = true;
    } else if (arg == "--close-all") {
      options.closeAll = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (tallerin::IsOptionWord(arg)) {
      return Usage(("unknown option " + arg).c_str());
    } else {
      options.commands.push_back(arg);
    }
  }
  // The trace is opened before the scan or the printer, so both are recorded. A trace that cannot
  // be opened exits with 2 like bad usage.
  if (!options.trace.empty()) {
    std::shared_ptr<tallerin::WireTrace> trace = tallerin::WireTrace::Open(options.trace);
    if (!trace) {
      std::fprintf(stderr, "tallerin-cmd: cannot write the trace %s\n", options.trace.c_str());
      return 2;
    }
    tallerin::WireTrace::SetForProcess(std::move(trace));
  }
  if (options.scan) {
    // --retries and --status are accepted here but have no effect on a scan.
    if (!options.port.empty() || !options.commands.empty() || options.closeAll)
      return Usage("--scan goes alone or with --ports");
    return Scan(options);
  }
  if (!options.scanPorts.empty()) return Usage("--ports goes with --scan");
  if (options.port.empty()) return Usage("--port is required");
  // --close-all with no commands is enough work on its own.
  if (options.commands.empty() && !options.closeAll) return Usage("nothing to do");

  tallerin::LocalPrinter printer;
  if (options.retries >= 0) printer.Link().SetRetries(uint32_t(options.retries));
  if (!printer.Open(options.port)) return Fail(printer);

  for (const std::string& command : options.commands) {
    // The first failing command ends the run with 1. Later commands are not sent, and --close-all
    // is not carried out.
    if (!printer.ExecuteCommand(tallerin::Cp1251FromUtf8(command))) return Fail(printer);
    PrintReply(printer, options.status);
  }
  if (options.closeAll && !printer.CloseAll()) return Fail(printer);
  return 0;
}
