/*
 * Turns a line of control words into changes to the simulator's faults and its paper, cover and
 * fiscal memory conditions. ApplyControl returns false for any line it cannot read, and it fills
 * in conditions only for the words it accepts. ControlLineReader cuts a byte stream into such
 * lines and keeps any unfinished tail between calls to Feed.
 */
#include "tools/fiscal_printer_sim/control.h"

#include <sstream>

namespace tallerin::simulator {

bool ApplyControl(const std::string& line, Faults& faults, Conditions& cond) {
  std::istringstream in(line);
  std::string word, arg, extra, rest;
  in >> word >> arg >> extra >> rest;
  if (word.empty() || !rest.empty()) return false;
  if ((word == "off" || word == "on") && !extra.empty()) return false;

  // Digits only and at most 7 of them, so std::stoi can never overflow.
  auto number = [](const std::string& text, int& target) {
    if (text.empty() || text.size() > 7 ||
        text.find_first_not_of("0123456789") != std::string::npos)
      return false;
    target = std::stoi(text);
    return true;
  };
  auto count = [&](int& target) { return extra.empty() && number(arg, target); };
  // "N" or "N CODE": CODE (decimal, or hex after 0x) limits the fault to that command.
  auto countFor = [&](int& target, int& command) {
    int code = Faults::kAnyCommand;
    if (!extra.empty()) {
      std::size_t end = 0;
      try {
        code = std::stoi(extra, &end, extra.rfind("0x", 0) == 0 ? 16 : 10);
      } catch (const std::exception&) {
        return false;
      }
      if (end != extra.size() || code < 0 || code > 0xFF) return false;
    }
    if (!number(arg, target)) return false;
    command = code;
    return true;
  };
  if (word == "nak") return countFor(faults.nak, faults.nakCommand);
  if (word == "silent") return countFor(faults.silent, faults.silentCommand);
  if (word == "badsum") return countFor(faults.badSum, faults.badSumCommand);
  if (word == "syn") return count(faults.synMs);
  // The assignment's value is true, so setting the flag also accepts the line.
  if (word == "off" && arg.empty()) return faults.off = true;
  if (word == "on" && arg.empty()) {
    faults.off = false;
    return true;
  }
  // paper, cover and fm take exactly one word after them.
  if (!extra.empty()) return false;
  if (word == "paper") {
    if (arg == "out")
      cond.paper = Conditions::Paper::Out;
    else if (arg == "low")
      cond.paper = Conditions::Paper::Low;
    else if (arg == "ok")
      cond.paper = Conditions::Paper::Ok;
    else
      return false;
    return true;
  }
  if (word == "cover") {
    if (arg == "open")
      cond.coverOpen = true;
    else if (arg == "closed")
      cond.coverOpen = false;
    else
      return false;
    return true;
  }
  if (word == "fm") {
    if (arg == "full")
      cond.memory = Conditions::Memory::Full;
    else if (arg == "low")
      cond.memory = Conditions::Memory::Low;
    else if (arg == "ok")
      cond.memory = Conditions::Memory::Ok;
    else
      return false;
    return true;
  }
  return false;
}

// For example, feeding "nak 1\r\npa" returns {"nak 1"} and keeps "pa" for the next call. A
// trailing CR is cut, and blank or whitespace-only lines are dropped.
std::vector<std::string> ControlLineReader::Feed(const char* bytes, std::size_t count) {
  pending_.append(bytes, count);
  std::vector<std::string> lines;
  std::size_t newline;
  while ((newline = pending_.find('\n')) != std::string::npos) {
    std::string line = pending_.substr(0, newline);
    pending_.erase(0, newline + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace tallerin::simulator
