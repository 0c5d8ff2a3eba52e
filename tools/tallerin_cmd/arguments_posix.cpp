#include "tools/tallerin_cmd/arguments.h"

// A Linux terminal passes UTF-8 already.
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}
