#include <windows.h>
#include <shellapi.h>

#include <cwchar>

#include "tools/tallerin_cmd/arguments.h"
#include "common/text_codec.h"

// main() gets its arguments in the ANSI code page, which cannot carry every letter:
// read them from the UTF-16 command line instead.
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) {
      args.push_back(tallerin::Utf8FromUtf16(
          std::u16string(reinterpret_cast<const char16_t*>(wide[i]), std::wcslen(wide[i]))));
    }
    ::LocalFree(wide);
  }
  if (args.empty()) args.assign(argv, argv + argc);
  return args;
}
