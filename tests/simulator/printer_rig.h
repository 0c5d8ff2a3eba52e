// The simulated printer for tests: its journal kept in memory and its clock
// stopped at 15-05-24 12:00:00 UTC; and a state file of its own for a test.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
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

// Whether the reply has the syntax error bit.
inline bool SyntaxError(const tallerin::simulator::Reply& r) { return (r.status[0] & 0x01) != 0; }

// Opens a receipt with `opening`, sells `sales` (lines of 0x31 in UTF-8), pays with
// `payment` (0x35 data) and closes it.
inline void Receipt(Rig& rig, const std::vector<std::string>& sales,
                    const std::string& opening = "1,40729,1", const std::string& payment = "\t") {
  ASSERT_FALSE(failed(rig.run(0x30, opening))) << opening;
  for (const auto& s : sales) ASSERT_FALSE(failed(rig.run(0x31, pt(s)))) << s;
  ASSERT_FALSE(failed(rig.run(0x35, payment))) << payment;
  ASSERT_FALSE(failed(rig.run(0x38)));
}

// A journal row of 42 characters: `left` at its start, `right` at its end.
inline std::string Line(const std::string& left, const std::string& right) {
  auto chars = [](const std::string& s) {
    return std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; });
  };
  return left + std::string(42 - chars(left) - chars(right), ' ') + right;
}

// The journal lines after the receipt's numbers ("БОН № ..."); none when there are none.
inline std::vector<std::string> LinesAfterOpening(const Rig& rig) {
  auto numbers = std::find_if(rig.journal.begin(), rig.journal.end(),
                              [](const std::string& l) { return l.rfind("БОН № ", 0) == 0; });
  return numbers == rig.journal.end() ? std::vector<std::string>{}
                                      : std::vector<std::string>(numbers + 1, rig.journal.end());
}

// The value at the right of the last journal row that begins with `label`.
inline std::string RowValue(const Rig& rig, const std::string& label) {
  for (auto l = rig.journal.rbegin(); l != rig.journal.rend(); ++l)
    if (l->rfind(label + " ", 0) == 0) return l->substr(l->find_last_of(' ') + 1);
  return "(no row " + label + ")";
}

// A state file in a temporary directory of the test's own, read back as its keys.
class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, mkdtemp(dir_));
    cfg_.statePath = std::string(dir_) + "/state";
  }
  void TearDown() override { std::system((std::string("rm -rf ") + dir_).c_str()); }

  std::map<std::string, std::string> State() const {
    std::map<std::string, std::string> keys;
    std::ifstream in(cfg_.statePath);
    for (std::string line; std::getline(in, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
  }

  char dir_[32] = "/tmp/fps-state-XXXXXX";
  tallerin::simulator::Config cfg_;
};

}  // namespace simulator_testing
