/*
 * Seals and checks one-line records. SealLine puts the payload's CRC-32, as eight lower-case hex
 * digits, in front of it; UnsealLine reads those digits back, recomputes the checksum over the
 * rest and returns the payload only when the two agree. The hex helpers turn numbers and raw bytes
 * into text so that no byte of a field can break a record. SplitBlankFields then cuts a payload
 * into its fields. The CRC table is built at compile time and only read afterwards.
 */
#include "bridge/core/checked_line.h"

#include <charconv>

namespace kestrell {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::size_t kCrcDigits = 8;

// CRC-32 (reflected, polynomial 0xEDB88320) a byte at a time: task bodies run to a megabyte.
struct CrcTable {
  // entries[b] is the CRC of the lone byte b after eight shift-and-xor steps, so Crc32 folds in a
  // whole byte with one lookup.
  std::uint32_t entries[256] = {};
  constexpr CrcTable() {
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
      std::uint32_t crc = byte;
      // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial
      // is xored in only for a set bit, without a branch.
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
      entries[byte] = crc;
    }
  }
  constexpr std::uint32_t operator[](std::uint32_t index) const { return entries[index]; }
};
constexpr CrcTable kCrcTable;

// Only lower-case digits count, as HexBytes writes them; 'A' gives -1 and makes BytesFromHex
// refuse the whole text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::uint32_t Crc32(std::string_view bytes) {
  // The all-ones start and the final inversion are those of standard CRC-32; an empty string gives
  // 0.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes)
    crc = (crc >> 8) ^ kCrcTable[(crc ^ static_cast<unsigned char>(c)) & 0xFFu];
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
  // Lines of nine characters or fewer are refused, so an empty payload is never returned. The
  // caller must strip the line break first, because SealLine checksums the payload without it.
  if (line.size() <= kCrcDigits + 1 || line[kCrcDigits] != ' ') return std::nullopt;
  std::uint32_t crc = 0;
  const char* digitsEnd = line.data() + kCrcDigits;
  // end must reach digitsEnd, so a digit run cut short by a non-hex character is refused rather
  // than read as a smaller number.
  const auto [end, error] = std::from_chars(line.data(), digitsEnd, crc, 16);
  if (error != std::errc() || end != digitsEnd) return std::nullopt;
  // The payload is a view into the caller's line and lives only as long as that buffer.
  const std::string_view payload = line.substr(kCrcDigits + 1);
  if (Crc32(payload) != crc) return std::nullopt;
  return payload;
}

std::string HexNumber(std::uint64_t value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  // Fills from the last digit backwards, four bits per digit; higher bits are dropped, e.g.
  // HexNumber(0x1234, 2) gives "34".
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    text[static_cast<std::size_t>(i)] = kHexDigits[value & 15];
  return text;
}

std::string HexBytes(std::string_view bytes) {
  std::string text(bytes.size() * 2, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    text[2 * i] = kHexDigits[byte >> 4];
    text[2 * i + 1] = kHexDigits[byte & 15];
  }
  return text;
}

std::optional<std::string> BytesFromHex(std::string_view hex) {
  // Odd lengths are refused; an empty text gives an empty string.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexValue(hex[2 * i]);
    const int low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<char>(high * 16 + low);
  }
  return bytes;
}

std::vector<std::string_view> SplitBlankFields(std::string_view payload) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // The test uses <= so that a trailing blank still yields a last empty field: "a b " gives "a",
  // "b", "". An empty payload gives one empty field.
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
