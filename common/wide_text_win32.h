// Code page 1251 and UTF-8 text as Windows wide strings (UTF-16 in wchar_t), through
// the own table of text_codec.h, so that the result does not depend on the PC's
// ANSI code page.
#pragma once

#include <string>
#include <string_view>

namespace tallerin {

std::wstring WideFromCp1251(std::string_view cp1251);
// Characters code page 1251 lacks become kCp1251DefaultChar.
std::string Cp1251FromWide(std::wstring_view wide);
std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);

}  // namespace tallerin
