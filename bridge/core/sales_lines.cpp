/*
 * Splits a sales file's text into lines and joins them back with CR LF, and reads each line's
 * record type, words, data fields and status field. IsLinePending reads the status after the
 * fourth comma, while MarkedLine writes "OK" just before the first ";". A marked line stops being
 * pending only when those are the same two characters, as in "T,1,2,3,xx;...". HasRecord and
 * LastRecordPending look up types through RecordTypeOf, which trims first, so leading blanks or
 * control bytes never hide a type.
 */
#include "bridge/core/sales_lines.h"

#include "common/trim.h"

namespace kestrell {

namespace {

// Bytes are compared as unsigned, so where char is signed, code page 1251 letters from 0x80 up are
// still never trimmed.
bool IsTrimmable(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

SalesLines SplitSalesText(std::string_view bytes) {
  // Anything after a NUL byte is dropped before splitting, so zero padding at the end of a file
  // gives no extra lines.
  const std::size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  SalesLines lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    // For "A\r\nB\rC\n": A ends at the CR and the LF after it is skipped, B ends at the lone CR,
    // and C ends at the LF; start then equals the size, so there is no empty last line.
    const std::size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(bytes.substr(start));
      break;
    }
    lines.emplace_back(bytes.substr(start, end - start));
    start = end + 1;
    if (bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n') ++start;
  }
  return lines;
}

std::string JoinSalesLines(const SalesLines& lines) {
  std::string bytes;
  for (const std::string& line : lines) {
    bytes += line;
    bytes += "\r\n";
  }
  return bytes;
}

std::string TrimLine(std::string_view line) {
  return std::string(tallerin::Trim(line, IsTrimmable));
}

std::string WordAt(std::string_view line, int number, std::string_view delimiters) {
  int current = 0;
  std::size_t position = 0;
  while (true) {
    // Runs of delimiters are skipped whole, so with ";" word 2 of "a;;b" is "b"; a number of 0 or
    // less never matches and gives empty.
    const std::size_t start = line.find_first_not_of(delimiters, position);
    if (start == std::string_view::npos) return std::string();
    std::size_t end = line.find_first_of(delimiters, start);
    if (end == std::string_view::npos) end = line.size();
    if (++current == number) return std::string(line.substr(start, end - start));
    position = end;
  }
}

std::vector<std::string> DataFields(std::string_view line) {
  std::vector<std::string> fields;
  // Text before the first ';' is the header; for "T,1;x;y;z" the fields are "x" and "y", and "z"
  // is dropped because no ';' closes it.
  std::size_t start = line.find(';');
  if (start == std::string_view::npos) return fields;
  for (std::size_t end = line.find(';', ++start); end != std::string_view::npos;
       start = end + 1, end = line.find(';', start)) {
    fields.emplace_back(line.substr(start, end - start));
  }
  return fields;
}

char RecordTypeOf(std::string_view line) {
  const std::string trimmed = TrimLine(line);
  return trimmed.empty() ? '\0' : trimmed.front();
}

bool IsLinePending(std::string_view line) {
  std::size_t position = 0;
  for (int commas = 0; commas < 4; ++commas) {
    const std::size_t comma = line.find(',', position);
    if (comma == std::string_view::npos) return false;
    position = comma + 1;
  }
  // The status is the two characters after the fourth comma, fewer at the line's end, so "ok"
  // counts as done but " OK" with a leading blank does not.
  std::string status = TrimLine(line.substr(position, 2));
  // Only the ASCII letters o and k can make "OK", so ASCII upper-casing decides the
  // same as upper-casing the whole code page would.
  for (char& c : status) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return status != "OK";
}

std::string MarkedLine(std::string_view line) {
  const std::size_t semicolon = line.find(';');
  if (semicolon == std::string_view::npos) return "OK" + std::string(line);
  // With ';' at position 0 or 1 there are not two characters to overwrite, so "OK" goes in front
  // and whatever stood before the ';' is lost.
  if (semicolon < 2) return "OK" + std::string(line.substr(semicolon));
  return std::string(line.substr(0, semicolon - 2)) + "OK" + std::string(line.substr(semicolon));
}

void MarkLineDone(SalesLines& lines, std::string_view line, std::size_t index) {
  lines.at(index) = MarkedLine(line);
}

std::string EncodeForDos(std::string_view text) {
  std::string encoded(text);
  for (char& c : encoded) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0xC0) c = static_cast<char>(byte - 0x40);
  }
  return encoded;
}

bool HasRecord(const SalesLines& lines, char type) {
  for (const std::string& line : lines) {
    if (RecordTypeOf(line) == type) return true;
  }
  return false;
}

bool LastRecordPending(const SalesLines& lines, char type) {
  // Only the last line of that type decides; earlier pending lines of the same type are not looked
  // at.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (RecordTypeOf(*it) == type) return IsLinePending(*it);
  }
  return false;
}

}  // namespace kestrell
