// Code page 1251 text and its conversions to UTF-16 and UTF-8.
//
// Both programs keep text in code page 1251. The conversions here use their own
// table, not the PC's ANSI code page, so that they give the same result on a PC of
// any language. Every one of the 256 bytes round-trips through UTF-16 and UTF-8:
// 0x98, which code page 1251 leaves unassigned, maps to U+0098 and back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tallerin {

// The byte that stands for a character code page 1251 lacks.
constexpr char kCp1251DefaultChar = '?';

// UTF-16 code unit of one code page 1251 byte.
char16_t Cp1251ToUnicode(unsigned char byte);

// Code page 1251 byte of a character; false when code page 1251 lacks it.
bool UnicodeToCp1251(char32_t ch, unsigned char& byte);

std::u16string Utf16FromCp1251(std::string_view text);

// Characters code page 1251 lacks become kCp1251DefaultChar; a lone surrogate too.
std::string Cp1251FromUtf16(std::u16string_view text);

std::string Utf8FromCp1251(std::string_view text);

// Malformed UTF-8 and characters code page 1251 lacks become kCp1251DefaultChar.
std::string Cp1251FromUtf8(std::string_view text);

std::string Utf8FromUtf16(std::u16string_view text);
std::u16string Utf16FromUtf8(std::string_view text);

}  // namespace tallerin
