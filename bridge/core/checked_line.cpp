#include "bridge/core/checked_line.h"

#include <charconv>

namespace kestrell {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::size_t kCrcDigits = 8;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string SealLine(std::string_view payload) {
  std::string line = HexNumber(Crc32(payload), kCrcDigits);
  line.reserve(kCrcDigits + payload.size() + 2);
  line += ' ';
  line += payload;
  line += '\n';
  return line;
}

std::optional<std::string_view> UnsealLine(std::string_view line) {
  if (line.size() <= kCrcDigits + 1 || line[kCrcDigits] != ' ') return std::nullopt;
  std::uint32_t crc = 0;
  const char* digitsEnd = line.data() + kCrcDigits;
  const auto [end, error] = std::from_chars(line.data(), digitsEnd, crc, 16);
  if (error != std::errc() || end != digitsEnd) return std::nullopt;
  const std::string_view payload = line.substr(kCrcDigits + 1);
  if (Crc32(payload) != crc) return std::nullopt;
  return payload;
}

std::string HexNumber(std::uint64_t value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    text[static_cast<std::size_t>(i)] = kHexDigits[value & 15];
  return text;
}

std::string HexBytes(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 15];
  }
  return text;
}

std::optional<std::string> BytesFromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexValue(hex[i]);
    const int low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

std::vector<std::string_view> SplitBlankFields(std::string_view payload) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start <= payload.size()) {
    const std::size_t end = payload.find(' ', start);
    if (end == std::string_view::npos) {
      fields.push_back(payload.substr(start));
      break;
    }
    fields.push_back(payload.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

}  // namespace kestrell
