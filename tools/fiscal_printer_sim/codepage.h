// Letters on the printer's line: code page 1251 text, or the printer's own
// table, which keeps the Cyrillic letters at 0x80..0xBF.
#pragma once

#include <string>

namespace tallerin::simulator {

enum class TextTable { Printer, Cp1251 };

// Printer table <-> code page 1251: the two upper halves swap places.
unsigned char PrinterToCp1251(unsigned char b);
unsigned char Cp1251ToPrinter(unsigned char b);

std::string Cp1251ToUtf8(const std::string& cp1251);
// Characters outside code page 1251 become '?'.
std::string Utf8ToCp1251(const std::string& utf8);

// Bytes received in the given table -> UTF-8 for the journal.
std::string LineToUtf8(const std::string& bytes, TextTable table);
// UTF-8 text -> bytes in the given table, for reply data.
std::string Utf8ToLine(const std::string& utf8, TextTable table);

// Number of characters (code points) in a UTF-8 string, for column layout.
std::size_t Utf8Length(const std::string& utf8);

}  // namespace tallerin::simulator
