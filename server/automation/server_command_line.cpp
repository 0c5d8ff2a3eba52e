/*
 * Finds a registration switch in the process command line.
 */
#include "server/automation/server_command_line.h"

#include "common/ascii_text.h"

namespace tallerin {

ServerSwitch FindServerSwitch(std::string_view commandLine) {
  // Each "-" or "/" starts a candidate: the whole rest of the line after it is compared with each
  // switch name, and the unregister switch is checked first.
  for (std::size_t at = commandLine.find_first_of("-/"); at != std::string_view::npos;
       at = commandLine.find_first_of("-/", at + 1)) {
    const std::string_view rest = commandLine.substr(at + 1);
    if (EqualsIgnoringAsciiCase(rest, "UnregServer")) return ServerSwitch::kUnregister;
    if (EqualsIgnoringAsciiCase(rest, "RegServer") || EqualsIgnoringAsciiCase(rest, "RegSrv"))
      return ServerSwitch::kRegister;
  }
  return ServerSwitch::kNone;
}

}  // namespace tallerin
