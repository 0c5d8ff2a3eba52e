// The server's command line: a switch is "-" or "/" followed by one of the switch
// words, ignoring letter case, and nothing after it up to the end of the line.
#pragma once

#include <string_view>

namespace tallerin {

enum class ServerSwitch { kNone, kRegister, kUnregister };

ServerSwitch FindServerSwitch(std::string_view commandLine);

}  // namespace tallerin
