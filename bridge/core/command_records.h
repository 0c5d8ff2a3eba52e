// Command records: the C lines of sales files and the records of the report
// buttons. A record's fields are separated by "," or ";"; field 6 is the key,
// fields 7 and 8 its arguments.
#pragma once

#include <optional>
#include <string>

namespace kestrell {

// The command text of a key of the key table; nothing for a key not in the table.
// The key is compared exactly, letter case included.
std::optional<std::string> CommandTextForKey(const std::string& key,
                                             const std::string& firstArgument,
                                             const std::string& secondArgument);

// The parts of a record that RunCommandRecord reads.
struct CommandRecordFields {
  std::string key;  // trimmed
  std::string firstArgument;
  std::string secondArgument;
};
CommandRecordFields SplitCommandRecord(const std::string& record);

// Records that the report band builds.
enum class RangeReportType { Short, Full };  // "Съкратен" and "Пълен"

struct CalendarDate {
  int year = 1899;
  int month = 12;
  int day = 30;  // an empty date edit holds this day
};

// For the buttons btnDOSN, btnDOBNS and btnPO: the button's name without "btn".
std::string ReportButtonRecord(const std::string& buttonName);
// Date range as "ddmmyy" each: keys "FP" (short) and "FP1" (full).
std::string DateRangeRecord(RangeReportType type, const CalendarDate& from, const CalendarDate& to);
// Block range, the edits' texts trimmed of blanks: keys "BL" (short) and "BL1" (full).
std::string BlockRangeRecord(RangeReportType type, const std::string& fromBlock,
                             const std::string& toBlock);
// A key with optional arguments, as a C line would hold it: for headless report runs.
std::string KeyRecord(const std::string& key, const std::optional<std::string>& firstArgument,
                      const std::optional<std::string>& secondArgument);

std::string FormatDdMmYy(const CalendarDate& date);

}  // namespace kestrell
