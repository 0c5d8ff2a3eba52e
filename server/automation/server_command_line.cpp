#include "server_command_line.h"

namespace tallerin {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

ServerSwitch FindServerSwitch(std::string_view commandLine) {
  for (std::size_t at = commandLine.find_first_of("-/"); at != std::string_view::npos;
       at = commandLine.find_first_of("-/", at + 1)) {
    const std::string_view rest = commandLine.substr(at + 1);
    if (EqualsIgnoringCase(rest, "UnregServer")) return ServerSwitch::kUnregister;
    if (EqualsIgnoringCase(rest, "RegServer") || EqualsIgnoringCase(rest, "RegSrv"))
      return ServerSwitch::kRegister;
  }
  return ServerSwitch::kNone;
}

}  // namespace tallerin
