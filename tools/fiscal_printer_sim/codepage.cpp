/*
 * Moves text between the printer's letter table, code page 1251 and UTF-8. The printer table is
 * code page 1251 with the blocks 0x80..0xBF and 0xC0..0xFF swapped. Because that swap undoes
 * itself, one function converts in both directions. Line conversions always pass through code page
 * 1251 and the shared UTF-8 table.
 */
#include "tools/fiscal_printer_sim/codepage.h"

#include "common/text_codec.h"

namespace tallerin::simulator {

// For example, 0xC0 becomes 0x80, 0x80 becomes 0xC0, and bytes below 0x80 are unchanged.
unsigned char PrinterToCp1251(unsigned char b) {
  if (b >= 0x80 && b < 0xC0) return static_cast<unsigned char>(b + 0x40);
  if (b >= 0xC0) return static_cast<unsigned char>(b - 0x40);
  return b;
}

unsigned char Cp1251ToPrinter(unsigned char b) { return PrinterToCp1251(b); }

// The text conversions are the project's shared code page 1251 table; the
// printer's own letter table above is the simulator's own.
std::string Cp1251ToUtf8(const std::string& cp1251) { return tallerin::Utf8FromCp1251(cp1251); }

std::string Utf8ToCp1251(const std::string& utf8) { return tallerin::Cp1251FromUtf8(utf8); }

std::string LineToUtf8(const std::string& bytes, TextTable table) {
  if (table == TextTable::Cp1251) return Cp1251ToUtf8(bytes);
  std::string cp(bytes);
  for (char& c : cp) c = static_cast<char>(PrinterToCp1251(static_cast<unsigned char>(c)));
  return Cp1251ToUtf8(cp);
}

std::string Utf8ToLine(const std::string& utf8, TextTable table) {
  std::string cp = Utf8ToCp1251(utf8);
  if (table == TextTable::Printer)
    for (char& c : cp) c = static_cast<char>(Cp1251ToPrinter(static_cast<unsigned char>(c)));
  return cp;
}

// Counts every byte that is not a continuation byte (10xxxxxx). For example, "Аб" is 4 bytes and
// counts as 2.
std::size_t Utf8Length(const std::string& utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace tallerin::simulator
