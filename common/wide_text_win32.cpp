/*
 * Converts between Windows wide strings and code page 1251 or UTF-8 by copying the wide text to or
 * from a u16string and calling the matching text_codec conversion.
 */
#include "common/wide_text_win32.h"

#include "common/text_codec.h"

namespace tallerin {

// wchar_t is a UTF-16 code unit on Windows.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

namespace {

std::wstring WideFromUtf16(const std::u16string& text) {
  // Copies code unit for code unit; the assert above keeps each unit whole.
  return std::wstring(text.begin(), text.end());
}

std::u16string Utf16FromWide(std::wstring_view text) {
  return std::u16string(text.begin(), text.end());
}

}  // namespace

std::wstring WideFromCp1251(std::string_view cp1251) {
  return WideFromUtf16(Utf16FromCp1251(cp1251));
}

std::string Cp1251FromWide(std::wstring_view wide) { return Cp1251FromUtf16(Utf16FromWide(wide)); }

std::wstring WideFromUtf8(std::string_view utf8) { return WideFromUtf16(Utf16FromUtf8(utf8)); }

std::string Utf8FromWide(std::wstring_view wide) { return Utf8FromUtf16(Utf16FromWide(wide)); }

}  // namespace tallerin
