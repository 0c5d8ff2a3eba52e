// Letters on the printer's line: code page 1251 text, or the printer's own
// table, which keeps the Cyrillic letters at 0x80..0xBF.
#pragma once

#include <string>

namespace tallerin::simulator {

enum class TextTable { Printer, Cp1251 };

// Printer table <-> code page 1251: the two upper halves swap places.
unsigned char printerToCp1251(unsigned char b);
unsigned char cp1251ToPrinter(unsigned char b);

std::string cp1251ToUtf8(const std::string& cp1251);
// Characters outside code page 1251 become '?'.
std::string utf8ToCp1251(const std::string& utf8);

// Bytes received in the given table -> UTF-8 for the journal.
std::string lineToUtf8(const std::string& bytes, TextTable table);
// UTF-8 text -> bytes in the given table, for reply data.
std::string utf8ToLine(const std::string& utf8, TextTable table);

// Number of characters (code points) in a UTF-8 string, for column layout.
std::size_t utf8Length(const std::string& utf8);

}  // namespace tallerin::simulator
