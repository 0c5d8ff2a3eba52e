#include <windows.h>
#include <shellapi.h>

#include "tools/tallerin_cmd/arguments.h"
#include "common/wide_text_win32.h"

// main() gets its arguments in the ANSI code page, which cannot carry every letter:
// read them from the UTF-16 command line instead.
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) {
      args.push_back(tallerin::Utf8FromWide(wide[i]));
    }
    ::LocalFree(wide);
  }
  if (args.empty()) args.assign(argv, argv + argc);
  return args;
}
