// Faults ordered over the control channel, one command a line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/fiscal_printer_sim/printer.h"

namespace tallerin::simulator {

struct Faults {
  static constexpr int kAnyCommand = -1;
  int nak = 0;     // answer the next N frames with NAK
  int silent = 0;  // ignore the next N frames
  int badSum = 0;  // corrupt the checksum of the next N replies
  // The command code whose frames the counted fault above applies to; other
  // frames pass untouched.
  int nakCommand = kAnyCommand;
  int silentCommand = kAnyCommand;
  int badSumCommand = kAnyCommand;
  int synMs = 0;     // extra busy time, with SYN, before every reply
  bool off = false;  // answer nothing at all

  // Takes one of a counted fault for a frame of `command`, if one applies.
  static bool Take(int& count, int onlyCommand, int command) {
    if (count <= 0 || (onlyCommand != kAnyCommand && onlyCommand != command)) return false;
    --count;
    return true;
  }
};

// Applies one control line; returns false (and leaves everything as it was)
// when the line is not a known command.
bool ApplyControl(const std::string& line, Faults& faults, Conditions& cond);

// Cuts what arrives on the control channel into command lines. A line ends at
// '\n' (a '\r' before it is dropped); blank lines are skipped; an unfinished line
// waits for the rest.
class ControlLineReader {
 public:
  std::vector<std::string> Feed(const char* bytes, std::size_t count);

 private:
  std::string pending_;
};

}  // namespace tallerin::simulator
