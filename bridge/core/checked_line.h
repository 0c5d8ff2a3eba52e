// Records of the bridge's durable files (the receipt journal, the HTTP tasks): one
// line each, led by a CRC-32 of the rest, so that a line torn by a crash or damaged
// on the disk is recognised and passed over instead of being believed.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kestrell {

std::uint32_t Crc32(std::string_view bytes);

// "<crc as 8 hex digits> <payload>\n". The payload must hold no line break.
std::string SealLine(std::string_view payload);
// The payload of a sealed line (without its line break); nothing when the
// checksum does not match or the line is not of that form.
std::optional<std::string_view> UnsealLine(std::string_view line);

// Lower-case hex of a number in `digits` digits.
std::string HexNumber(std::uint64_t value, int digits);
// Bytes as lower-case hex, so that no byte can break a record, and back.
std::string HexBytes(std::string_view bytes);
std::optional<std::string> BytesFromHex(std::string_view hex);

// A record's fields, separated by single blanks (empty fields are kept).
std::vector<std::string_view> SplitBlankFields(std::string_view payload);

// A field that is a number and nothing else.
template <typename Number>
bool ReadWholeNumber(std::string_view text, Number& value, int base = 10) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace kestrell
