/*
 * Moves settings between BridgeSettings and the text and check-box values of a settings window,
 * and reads numbers and dates typed into edit fields. SettingsFromControls starts from the current
 * settings, so members without a control keep their values. It throws BridgeError when the
 * operator number or the poll interval is not a number. DateFromEditText turns day, month and year
 * text into a CalendarDate and checks it against the calendar.
 */
#include "bridge/core/window_values.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <string_view>
#include <system_error>
#include <vector>

#include "bridge/core/bridge_texts.h"
#include "bridge/core/printer.h"
#include "bridge/core/sales_lines.h"
#include "common/trim.h"

namespace kestrell {

namespace {

// Unlike the settings file, CR and LF also count as blanks here.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trimmed(const std::string& text) {
  return std::string(tallerin::Trim(std::string_view(text), IsBlank));
}

int RequireNumber(const std::string& text) {
  if (const auto value = NumericEditValue(text)) return *value;
  throw BridgeError("'" + text + "' is not a valid integer value");
}

bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12; DateFromEditText checks it before calling.
  return month == 2 && LeapYear(year) ? 29 : days[month - 1];
}

}  // namespace

SettingsControls ControlsFromSettings(const BridgeSettings& settings) {
  SettingsControls controls;
  controls.directory = settings.watchedDirectory;
  controls.filePattern = settings.fileNamePrefix;
  controls.vreme = std::to_string(settings.pollIntervalMs);
  controls.operatorNumber = std::to_string(settings.operatorNumber);
  controls.password = settings.password;
  controls.ikona = settings.showAsTrayIcon;
  controls.pazi = settings.keepProcessedFiles;
  controls.dos = settings.useDosCodeTable;
  return controls;
}

BridgeSettings SettingsFromControls(const SettingsControls& controls,
                                    const BridgeSettings& current) {
  BridgeSettings settings = current;
  settings.watchedDirectory = controls.directory;
  // The operator number is read before the poll interval, so when both are bad the error names the
  // operator number's text.
  settings.operatorNumber = RequireNumber(controls.operatorNumber);
  settings.fileNamePrefix = controls.filePattern;
  settings.showAsTrayIcon = controls.ikona;
  settings.useDosCodeTable = controls.dos;
  settings.keepProcessedFiles = controls.pazi;
  settings.pollIntervalMs = RequireNumber(controls.vreme);
  settings.password = controls.password;
  return settings;
}

std::optional<int> NumericEditValue(const std::string& text) {
  const std::string trimmed = Trimmed(text);
  // An empty or blank field counts as 0, not as an error.
  if (trimmed.empty()) return 0;
  std::string_view digits = trimmed;
  if (digits.front() == '+') digits.remove_prefix(1);
  // After one optional '+', only digits, '.' and '-' may follow, so "1e3" and hexadecimal are
  // refused; from_chars then rejects misplaced signs such as "5-".
  if (digits.empty() || digits.find_first_not_of("0123456789.-") != std::string_view::npos) {
    return std::nullopt;
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Fractions are rounded half away from zero: "2.5" gives 3 and "-2.5" gives -3; values beyond
  // the range of int give nothing.
  const double rounded = std::round(value);
  if (!(rounded >= INT_MIN && rounded <= INT_MAX)) return std::nullopt;
  return static_cast<int>(rounded);
}

CalendarDate DateFromEditText(const std::string& text) {
  const std::string trimmed = Trimmed(text);
  // A blank field gives a default CalendarDate rather than an error.
  if (trimmed.empty()) return CalendarDate{};
  const auto invalid = [&]() { return BridgeError("'" + text + "' is not a valid date"); };
  std::vector<int> parts;
  std::vector<std::size_t> widths;
  std::size_t position = 0;
  while (true) {
    std::size_t end = position;
    while (end < trimmed.size() && trimmed[end] >= '0' && trimmed[end] <= '9') ++end;
    // Each part is one to four digits, so stoi cannot overflow.
    if (end == position || end - position > 4) throw invalid();
    parts.push_back(std::stoi(trimmed.substr(position, end - position)));
    widths.push_back(end - position);
    if (end == trimmed.size()) break;
    const char separator = trimmed[end];
    if (separator != '.' && separator != '/' && separator != '-') throw invalid();
    position = end + 1;
  }
  // Day and month take one or two digits and the year two or four: "5.3.24" and "05/03/2024" both
  // give 5 March 2024.
  if (parts.size() != 3 || widths[0] > 2 || widths[1] > 2 || (widths[2] != 2 && widths[2] != 4)) {
    throw invalid();
  }
  CalendarDate date;
  date.day = parts[0];
  date.month = parts[1];
  // A two-digit year always falls in 2000 to 2099.
  date.year = widths[2] == 2 ? 2000 + parts[2] : parts[2];
  // "29.02.23" fails because 2023 is not a leap year, while "29.02.2000" passes because 2000 is
  // divisible by 400; a year of "0000" fails.
  if (date.year < 1 || date.month < 1 || date.month > 12 || date.day < 1 ||
      date.day > DaysInMonth(date.year, date.month)) {
    throw invalid();
  }
  return date;
}

}  // namespace kestrell
