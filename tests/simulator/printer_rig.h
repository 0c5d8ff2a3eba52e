// The simulated printer for tests: its journal kept in memory and its clock
// stopped at 15-05-24 12:00:00 UTC.
#pragma once

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "tools/fiscal_printer_sim/codepage.h"
#include "tools/fiscal_printer_sim/printer.h"

namespace simulator_testing {

// Text in the printer's table, written here as UTF-8.
inline std::string pt(const std::string& utf8) {
  return tallerin::simulator::Utf8ToLine(utf8, tallerin::simulator::TextTable::Printer);
}

struct Rig {
  std::vector<std::string> journal;
  tallerin::simulator::Printer printer;
  explicit Rig(tallerin::simulator::Config cfg = {})
      : printer(
            std::move(cfg), [this](const std::string& l) { journal.push_back(l); },
            [] { return std::time_t{1715774400}; }) {}
  tallerin::simulator::Reply run(int cmd, const std::string& data = "") {
    return printer.Execute(static_cast<unsigned char>(cmd), data);
  }
  bool printed(const std::string& needle) const {
    for (const auto& l : journal)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
};

inline bool failed(const tallerin::simulator::Reply& r) {
  return (r.status[0] & 0x20) || (r.status[4] & 0x20);
}

}  // namespace simulator_testing
