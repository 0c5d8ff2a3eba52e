// The main window's settings controls and report edits as plain values: what
// LoadSettings puts into them, what SaveSettings takes from them, and how the
// numeric and date edits are read. The window itself only moves these values in and
// out of its controls.
#pragma once

#include <optional>
#include <string>

#include "bridge/core/command_records.h"
#include "bridge/core/settings.h"

namespace kestrell {

// Texts are code page 1251.
struct SettingsControls {
  std::string directory;       // de
  std::string filePattern;     // edFilePatern
  std::string vreme;           // edVreme, whole milliseconds
  std::string operatorNumber;  // edOperator
  std::string password;        // edPass
  bool ikona = false;          // cbIkona
  bool pazi = false;           // cbPAzi
  bool dos = false;            // cbDOS
};

// The control values that show the settings (display format "0" for the numbers).
SettingsControls ControlsFromSettings(const BridgeSettings& settings);

// The settings as SaveSettings takes them from the controls; the keys that have no
// control ("sleep", "secondtotal", "UNP", ...) are kept from `current`. A numeric edit that
// holds no number throws BridgeError, so that nothing half-read is saved.
BridgeSettings SettingsFromControls(const SettingsControls& controls,
                                    const BridgeSettings& current);

// A numeric edit's value rounded to a whole number ("." is the decimal point
// whatever the locale; an empty edit is 0); nothing when the text is not a number or
// lies outside the range of int.
std::optional<int> NumericEditValue(const std::string& text);

// A date edit's text, "dd.mm.yyyy" (also "/" or "-" between the parts; a two-digit
// year is 20yy). An empty edit is the day 30 December 1899. Anything else throws
// BridgeError.
CalendarDate DateFromEditText(const std::string& text);

}  // namespace kestrell
