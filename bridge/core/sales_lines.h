// Lines of a sales file and the rules that read them: trimming, word numbers,
// status fields, the "OK" mark and the DOS code table. All text is code page 1251.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrell {

// The lines of the sales file of the current pass, index from 0.
using SalesLines = std::vector<std::string>;

// Delimiters of the two ways of counting words.
inline constexpr std::string_view kFieldDelimiters = ";";
inline constexpr std::string_view kHeaderAndFieldDelimiters = ",;";

// Lines are separated by CR LF, a lone CR or a lone LF; a final line break makes no
// empty last line; a NUL byte ends the text.
SalesLines SplitSalesText(std::string_view bytes);
// Every line followed by CR LF.
std::string JoinSalesLines(const SalesLines& lines);

// Removes bytes up to 0x20 (blanks and control characters) at both ends.
std::string TrimLine(std::string_view line);

// Word `number` (from 1): words are maximal runs without a delimiter, so empty
// fields are no words. Beyond the last word: empty.
std::string WordAt(std::string_view line, int number, std::string_view delimiters);

// The data fields: after the header's first ";", each field ended by ";" (text
// after the last ";" is none).
std::vector<std::string> DataFields(std::string_view line);

// First character of the trimmed line; NUL for an empty line.
char RecordTypeOf(std::string_view line);

// The two characters after the fourth comma, trimmed and upper-cased, are not
// "OK"; a line with fewer than four commas is not pending.
bool IsLinePending(std::string_view line);

// The line with "OK" written over the two characters before its first ";".
std::string MarkedLine(std::string_view line);
// Replaces line `index` of `lines` by MarkedLine(line).
void MarkLineDone(SalesLines& lines, std::string_view line, std::size_t index);

// Every byte from 0xC0 upwards lowered by 0x40; the others stay.
std::string EncodeForDos(std::string_view text);

// True when some line's record type is `type`.
bool HasRecord(const SalesLines& lines, char type);
// IsLinePending of the last line whose record type is `type`; false without one.
bool LastRecordPending(const SalesLines& lines, char type);

}  // namespace kestrell
