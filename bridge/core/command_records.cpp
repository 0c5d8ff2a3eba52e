/*
 * Builds command records and reads them back. CommandTextForKey looks a key up in a fixed table
 * and appends none, one or both arguments to that entry's command text. SplitCommandRecord takes
 * the key and its two arguments from fields 6 to 8 of a record. Every builder starts with the same
 * five-field header the buttons write, which puts the key sixth, where SplitCommandRecord reads
 * it.
 */
#include "bridge/core/command_records.h"

#include <string_view>

#include "bridge/core/sales_lines.h"
#include "bridge/core/two_digits.h"

namespace kestrell {

namespace {

// The header the buttons write in front of the key.
constexpr std::string_view kButtonRecordHeader = "1,1,1,1,1;";

// How many arguments CommandTextForKey appends to the table's command text.
enum class ArgumentUse { None, First, Both };

struct KeyCommand {
  std::string_view key;
  std::string_view command;
  ArgumentUse arguments;
};

// Printer commands in their numeric form: "\69 0" is command 69 with the data "0".
constexpr KeyCommand kKeyTable[] = {
    {"DOSN", "\\69 0", ArgumentUse::None},   {"DFO", "\\69 1", ArgumentUse::None},
    {"DOBNS", "\\69 2", ArgumentUse::None},  {"PO", "\\69 8", ArgumentUse::None},
    {"FP", "\\79 ", ArgumentUse::Both},      {"FP1", "\\94 ", ArgumentUse::Both},
    {"BL", "\\95 ", ArgumentUse::Both},      {"BL1", "\\73 ", ArgumentUse::Both},
    {"RDOSN", "\\108 0", ArgumentUse::None}, {"RDOBN", "\\108 1", ArgumentUse::None},
    {"DATE", "\\61 ", ArgumentUse::First},   {"DATECUR", "\\63", ArgumentUse::None},
    {"DATEGET", "\\62", ArgumentUse::None},
};

std::string RangeRecord(std::string_view key, const std::string& from, const std::string& to) {
  return std::string(kButtonRecordHeader) + std::string(key) + ";" + from + "," + to;
}

}  // namespace

std::optional<std::string> CommandTextForKey(const std::string& key,
                                             const std::string& firstArgument,
                                             const std::string& secondArgument) {
  // A linear search that compares exactly and takes the first match.
  for (const KeyCommand& entry : kKeyTable) {
    if (entry.key != key) continue;
    std::string command(entry.command);
    // With First, only the first argument is appended and the second is ignored.
    if (entry.arguments == ArgumentUse::First) command += firstArgument;
    // With Both, a comma always joins the two, even when they are empty: BL with two empty
    // arguments gives "\95 ,".
    if (entry.arguments == ArgumentUse::Both) command += firstArgument + "," + secondArgument;
    return command;
  }
  return std::nullopt;
}

CommandRecordFields SplitCommandRecord(const std::string& record) {
  CommandRecordFields fields;
  // Only the key is trimmed; the arguments are kept exactly as found.
  fields.key = TrimLine(WordAt(record, 6, kHeaderAndFieldDelimiters));
  fields.firstArgument = WordAt(record, 7, kHeaderAndFieldDelimiters);
  fields.secondArgument = WordAt(record, 8, kHeaderAndFieldDelimiters);
  return fields;
}

std::string ReportButtonRecord(const std::string& buttonName) {
  // Drops the first three characters, e.g. "btnPO" gives "PO". A name of three characters or fewer
  // gives the header with no key.
  const std::string key = buttonName.size() > 3 ? buttonName.substr(3) : std::string();
  return std::string(kButtonRecordHeader) + key;
}

std::string FormatDdMmYy(const CalendarDate& date) {
  // Day, month and year, each passed through TwoDigits, with no separators between them.
  return TwoDigits(date.day) + TwoDigits(date.month) + TwoDigits(date.year);
}

std::string DateRangeRecord(RangeReportType type, const CalendarDate& from,
                            const CalendarDate& to) {
  // Short selects "FP" and Full selects "FP1"; both dates go through FormatDdMmYy, the start date
  // first.
  return RangeRecord(type == RangeReportType::Short ? "FP" : "FP1", FormatDdMmYy(from),
                     FormatDdMmYy(to));
}

std::string BlockRangeRecord(RangeReportType type, const std::string& fromBlock,
                             const std::string& toBlock) {
  return RangeRecord(type == RangeReportType::Short ? "BL" : "BL1", TrimLine(fromBlock),
                     TrimLine(toBlock));
}

std::string KeyRecord(const std::string& key, const std::optional<std::string>& firstArgument,
                      const std::optional<std::string>& secondArgument) {
  std::string record = std::string(kButtonRecordHeader) + key;
  // KeyRecord("X", "a", "b") gives "1,1,1,1,1;X;a,b". Without a first argument, the second still
  // follows a comma straight after the key.
  if (firstArgument) record += ";" + *firstArgument;
  if (secondArgument) record += "," + *secondArgument;
  return record;
}

}  // namespace kestrell
