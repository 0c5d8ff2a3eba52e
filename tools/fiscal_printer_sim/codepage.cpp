#include "tools/fiscal_printer_sim/codepage.h"

#include "common/text_codec.h"

namespace tallerin::simulator {

unsigned char printerToCp1251(unsigned char b) {
  if (b >= 0x80 && b < 0xC0) return static_cast<unsigned char>(b + 0x40);
  if (b >= 0xC0) return static_cast<unsigned char>(b - 0x40);
  return b;
}

unsigned char cp1251ToPrinter(unsigned char b) { return printerToCp1251(b); }

// The text conversions are the project's shared code page 1251 table; the
// printer's own letter table above is the simulator's own.
std::string cp1251ToUtf8(const std::string& cp1251) { return tallerin::Utf8FromCp1251(cp1251); }

std::string utf8ToCp1251(const std::string& utf8) { return tallerin::Cp1251FromUtf8(utf8); }

std::string lineToUtf8(const std::string& bytes, TextTable table) {
  if (table == TextTable::Cp1251) return cp1251ToUtf8(bytes);
  std::string cp(bytes);
  for (char& c : cp) c = static_cast<char>(printerToCp1251(static_cast<unsigned char>(c)));
  return cp1251ToUtf8(cp);
}

std::string utf8ToLine(const std::string& utf8, TextTable table) {
  std::string cp = utf8ToCp1251(utf8);
  if (table == TextTable::Printer)
    for (char& c : cp) c = static_cast<char>(cp1251ToPrinter(static_cast<unsigned char>(c)));
  return cp;
}

std::size_t utf8Length(const std::string& utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace tallerin::simulator
