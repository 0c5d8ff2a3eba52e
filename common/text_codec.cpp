/*
 * Converts between code page 1251 bytes, UTF-16 and UTF-8 by way of code points. The two decoders
 * walk their input and hand each code point to a sink, putting U+FFFD for malformed input. The two
 * appenders encode one code point each. The 1251 side maps bytes below 0x80 to themselves and the
 * upper half through the 128-entry table. Each public conversion pairs one decoder with one
 * encoder.
 */
#include "common/text_codec.h"

#include <array>
#include <cstdint>

namespace tallerin {
namespace {

// Unicode of the bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kHighHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Appends the code points of UTF-16 text to out, a lone surrogate as U+FFFD.
template <typename Sink>
void DecodeUtf16(std::u16string_view text, Sink&& sink) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and the low half is
      // consumed.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // Reached by a high surrogate without its low half, or by a low surrogate on its own.
      c = 0xFFFD;
    }
    sink(c);
  }
}

// Calls sink with each code point of UTF-8 text; malformed sequences give U+FFFD.
template <typename Sink>
void DecodeUtf8(std::string_view text, Sink&& sink) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
      sink(b0);
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      // min is the smallest code point this length may carry; anything below it is an overlong
      // form, so C0 80 gives 0 < 0x80 and is replaced.
      extra = 1, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3, c = b0 & 0x07, min = 0x10000;
    } else {
      // A continuation byte with no lead, or a lead byte from F8 up, costs one replacement and one
      // byte.
      sink(0xFFFD);
      ++i;
      continue;
    }
    std::size_t j = 1;
    for (; j <= static_cast<std::size_t>(extra) && i + j < text.size(); ++j) {
      const auto b = static_cast<unsigned char>(text[i + j]);
      if ((b & 0xC0) != 0x80) break;
      c = (c << 6) | (b & 0x3F);
    }
    if (j != static_cast<std::size_t>(extra) + 1 || c < min || c > 0x10FFFF ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      sink(0xFFFD);
      // Example: in E2 82 41 the 41 breaks the sequence at j = 2, one U+FFFD is sent, and the 41
      // is read again as 'A'.
      i += j;  // skip the lead byte and the continuation bytes read so far
      continue;
    }
    sink(c);
    i += j;
  }
}

// Encodes one code point, expected to be at most 0x10FFFF as the decoders give; for example,
// U+0416 becomes D0 96.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // Example: U+1F600 minus 0x10000 is 0xF600, which splits into 0x3D and 0x200, giving D83D
    // DE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

char ToCp1251OrDefault(char32_t c) {
  unsigned char byte = 0;
  return UnicodeToCp1251(c, byte) ? static_cast<char>(byte) : kCp1251DefaultChar;
}

}  // namespace

char16_t Cp1251ToUnicode(unsigned char byte) {
  return byte < 0x80 ? static_cast<char16_t>(byte) : kHighHalf[byte - 0x80];
}

bool UnicodeToCp1251(char32_t ch, unsigned char& byte) {
  if (ch < 0x80) {
    byte = static_cast<unsigned char>(ch);
    return true;
  }
  if (ch >= 0x0410 && ch <= 0x044F) {  // the Cyrillic letters А..я, the common case
    // 0x0410 gives 0xC0, and 0x044F gives 0xFF.
    byte = static_cast<unsigned char>(ch - 0x0410 + 0xC0);
    return true;
  }
  // Only the first 64 entries, the bytes 0x80 to 0xBF, are searched; bytes from 0xC0 up come back
  // only through the range above.
  for (std::size_t i = 0; i < 0x40; ++i) {
    if (kHighHalf[i] == ch) {
      byte = static_cast<unsigned char>(0x80 + i);
      return true;
    }
  }
  return false;
}

std::u16string Utf16FromCp1251(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char c : text) out += Cp1251ToUnicode(static_cast<unsigned char>(c));
  return out;
}

std::string Cp1251FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each code point, not each code unit, makes one byte, so a surrogate pair becomes a single
  // default character.
  DecodeUtf16(text, [&](char32_t c) { out += ToCp1251OrDefault(c); });
  return out;
}

std::string Utf8FromCp1251(std::string_view text) {
  std::string out;
  // The reserve is only an estimate: an upper-half byte takes up to three UTF-8 bytes.
  out.reserve(text.size() * 2);
  for (char c : text) AppendUtf8(out, Cp1251ToUnicode(static_cast<unsigned char>(c)));
  return out;
}

std::string Cp1251FromUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  DecodeUtf8(text, [&](char32_t c) { out += ToCp1251OrDefault(c); });
  return out;
}

std::string Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  DecodeUtf16(text, [&](char32_t c) { AppendUtf8(out, c); });
  return out;
}

std::u16string Utf16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  DecodeUtf8(text, [&](char32_t c) { AppendUtf16(out, c); });
  return out;
}

}  // namespace tallerin
