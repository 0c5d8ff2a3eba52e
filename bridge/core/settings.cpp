/*
 * Reads and writes the bridge's settings in an INI file by keeping the file as raw lines, so that
 * a write touches only the keys it owns. The table kSettingKeys ties each key name to a string,
 * int or bool member of BridgeSettings. ParseSettings walks the table to read every key over the
 * member's default, and UpdatedSettingsText walks it again to set only the keys that are written
 * back. ReadSettings and WriteSettings add loading the file from disk and replacing it there, and
 * a missing file is read as empty.
 */
#include "bridge/core/settings.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "bridge/core/platform.h"
#include "bridge/core/printer.h"
#include "common/trim.h"

namespace kestrell {

namespace {

// Only space and tab are trimmed; CR and LF never stay inside a line because Parse splits on them.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Views into the file's lines: reading the settings copies only the values it keeps.
std::string_view TrimBlanks(std::string_view text) { return tallerin::Trim(text, IsBlank); }

// Section and key names compare as the system's INI routines do: ASCII letters
// without regard to case.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Only A to Z are folded; bytes above ASCII must match exactly.
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The file as lines, kept as they are so that writing leaves foreign lines alone.
struct IniLines {
  std::vector<std::string> lines;

  static IniLines Parse(const std::string& bytes) {
    IniLines ini;
    std::string line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      // CR LF, a lone CR and a lone LF each end one line, and empty lines are kept, so a file that
      // is written back keeps its blank lines.
      if (c == '\r' || c == '\n') {
        ini.lines.push_back(line);
        line.clear();
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      } else {
        line += c;
      }
    }
    // A last line without a line break is kept; a final line break adds no empty line.
    if (!line.empty()) ini.lines.push_back(line);
    return ini;
  }

  static std::optional<std::string_view> SectionName(std::string_view line) {
    const std::string_view trimmed = TrimBlanks(line);
    // A header, once trimmed, starts with '[' and contains a ']'; text after the ']' is ignored
    // and the name is trimmed, so " [ FiscPrint ] x" names FiscPrint.
    if (trimmed.size() < 2 || trimmed.front() != '[') return std::nullopt;
    const std::size_t close = trimmed.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return TrimBlanks(trimmed.substr(1, close - 1));
  }

  // Key and value of a "key=value" line; nothing for comments and other lines.
  static bool SplitEntry(std::string_view line, std::string_view& key, std::string_view& value) {
    const std::string_view trimmed = TrimBlanks(line);
    if (trimmed.empty() || trimmed.front() == ';') return false;
    // Only the first '=' splits the line, so a value may itself contain '='.
    const std::size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) return false;
    key = TrimBlanks(trimmed.substr(0, equals));
    value = TrimBlanks(trimmed.substr(equals + 1));
    return true;
  }

  // [begin, end) of the section's body; begin == npos when it is missing.
  std::pair<std::size_t, std::size_t> FindSection(const std::string& section) const {
    // Only the first section with that name is used, so a duplicate section further down is never
    // read or written; its body runs to the next header or to the end of the file.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto name = SectionName(lines[i]);
      if (!name || !SameName(*name, section)) continue;
      std::size_t end = i + 1;
      while (end < lines.size() && !SectionName(lines[end])) ++end;
      return {i + 1, end};
    }
    return {std::string::npos, std::string::npos};
  }

  std::optional<std::string> Get(const std::string& section, const std::string& key) const {
    const auto [begin, end] = FindSection(section);
    if (begin == std::string::npos) return std::nullopt;
    for (std::size_t i = begin; i < end; ++i) {
      std::string_view name, value;
      // The first matching key in the section wins.
      if (SplitEntry(lines[i], name, value) && SameName(name, key)) return std::string(value);
    }
    return std::nullopt;
  }

  void Set(const std::string& section, const std::string& key, const std::string& value) {
    auto [begin, end] = FindSection(section);
    // A missing section is appended at the end of the file with an empty body, so the key goes
    // directly after its header.
    if (begin == std::string::npos) {
      lines.push_back("[" + section + "]");
      begin = end = lines.size();
    }
    for (std::size_t i = begin; i < end; ++i) {
      std::string_view name, oldValue;
      if (SplitEntry(lines[i], name, oldValue) && SameName(name, key)) {
        // The rewritten line loses its old spacing, and the key takes the table's spelling and
        // case.
        lines[i] = key + "=" + value;
        return;
      }
    }
    // After the section's last non-empty line, so a blank line before the next
    // section stays where it is.
    std::size_t insertAt = end;
    while (insertAt > begin && TrimBlanks(lines[insertAt - 1]).empty()) --insertAt;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), key + "=" + value);
  }

  std::string Serialize() const {
    std::string bytes;
    // Every line is written with CR LF, whatever line breaks the file had.
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
  }
};

// Every key of the section: the member that holds it, and whether the bridge writes
// it back. Written-back keys missing from the file are added in this order.
struct SettingKey {
  const char* key;
  std::variant<std::string BridgeSettings::*, int BridgeSettings::*, bool BridgeSettings::*> member;
  bool writtenBack;
};

// Missing written-back keys are appended in this order; the eight entries marked true are the ones
// written back.
const SettingKey kSettingKeys[] = {
    {"ShowAsTrayIcon", &BridgeSettings::showAsTrayIcon, true},
    {"VremeZaProverkaMS", &BridgeSettings::pollIntervalMs, true},
    {"ShowDOSText", &BridgeSettings::useDosCodeTable, true},
    {"PaziObraboteniFajlove", &BridgeSettings::keepProcessedFiles, true},
    {"operator", &BridgeSettings::operatorNumber, true},
    {"password", &BridgeSettings::password, true},
    {"directory", &BridgeSettings::watchedDirectory, true},
    {"filemaska", &BridgeSettings::fileNamePrefix, true},
    {"sleep", &BridgeSettings::linePauseMs, false},
    {"secondtotal", &BridgeSettings::secondTotal, false},
    {kUniqueSaleNumbersKey, &BridgeSettings::uniqueSaleNumbers, false},
    {kOperatorCodeKey, &BridgeSettings::operatorCode, false},
    {kHttpListenKey, &BridgeSettings::httpListen, false},
    {kHttpTokenKey, &BridgeSettings::httpToken, false},
    {kHttpAllowOriginKey, &BridgeSettings::httpAllowOrigin, false},
};

int ReadInteger(const IniLines& ini, const char* key, int defaultValue) {
  const auto value = ini.Get(kSettingsSection, key);
  if (!value) return defaultValue;
  // A value that is present but does not parse, such as "abc" or an empty value, falls back to the
  // default rather than to 0.
  return ParseSettingsInteger(*value).value_or(defaultValue);
}

bool ReadBoolean(const IniLines& ini, const char* key, bool defaultValue) {
  // Any non-zero integer is true, so "2" or "0x10" reads as true; the default is passed through as
  // 1 or 0.
  return ReadInteger(ini, key, defaultValue ? 1 : 0) != 0;
}

std::string ReadText(const IniLines& ini, const char* key, const std::string& defaultValue) {
  return ini.Get(kSettingsSection, key).value_or(defaultValue);
}

std::string LoadIfPresent(const std::filesystem::path& iniFile) {
  RealFileOps files;
  // A missing file reads as empty, which parses to no lines and therefore gives every default.
  if (!files.Exists(iniFile)) return std::string();
  return files.ReadWholeFile(iniFile);
}

}  // namespace

std::optional<int> ParseSettingsInteger(const std::string& value) {
  std::string_view digits = value;
  bool negative = false;
  // Only one sign is taken here; examples: "-$1F" gives -31 and "-0x10" gives -16.
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  // The size checks stop "0x" or "$" on its own from becoming an empty hexadecimal number; such
  // text stays decimal and then fails.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  } else if (digits.size() > 1 && digits[0] == '$') {
    base = 16;
    digits.remove_prefix(1);
  }
  // from_chars would itself accept a leading '-', so a second sign or a sign after the prefix, as
  // in "--5" or "0x-5", is refused here.
  if (digits.empty() || digits.front() == '-' || digits.front() == '+') return std::nullopt;
  std::int64_t magnitude = 0;
  // The magnitude is read into 64 bits and must use every character, so trailing text such as
  // "12ms" fails; hexadecimal letters may be in either case.
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  const std::int64_t signedValue = negative ? -magnitude : magnitude;
  // The range is checked after the sign is applied, so "-2147483648" fits while "2147483648" does
  // not.
  if (signedValue < std::numeric_limits<int>::min() ||
      signedValue > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(signedValue);
}

BridgeSettings ReadSettings(const std::filesystem::path& iniFile) {
  return ParseSettings(LoadIfPresent(iniFile));
}

BridgeSettings ParseSettings(const std::string& iniBytes) {
  const IniLines ini = IniLines::Parse(iniBytes);
  BridgeSettings settings;  // the defaults, until the file says otherwise
  for (const SettingKey& entry : kSettingKeys) {
    std::visit(
        [&](auto member) {
          auto& value = settings.*member;
          using Value = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<Value, std::string>) value = ReadText(ini, entry.key, value);
          if constexpr (std::is_same_v<Value, int>) value = ReadInteger(ini, entry.key, value);
          if constexpr (std::is_same_v<Value, bool>) value = ReadBoolean(ini, entry.key, value);
        },
        entry.member);
  }
  // Only the line pause is clamped: a file value of 5000 becomes 1000, and -3 becomes 0.
  settings.linePauseMs = std::clamp(settings.linePauseMs, 0, kMaxLinePauseMs);
  return settings;
}

void WriteSettings(const std::filesystem::path& iniFile, const BridgeSettings& settings) {
  RealFileOps().ReplaceFileContents(iniFile, UpdatedSettingsText(LoadIfPresent(iniFile), settings));
}

std::string UpdatedSettingsText(const std::string& iniBytes, const BridgeSettings& settings) {
  IniLines ini = IniLines::Parse(iniBytes);
  for (const SettingKey& entry : kSettingKeys) {
    // Keys not written back, such as the HTTP ones, are neither changed nor added, so values
    // entered by hand stay as the file has them.
    if (!entry.writtenBack) continue;
    const std::string text = std::visit(
        [&](auto member) -> std::string {
          const auto& value = settings.*member;
          using Value = std::decay_t<decltype(value)>;
          // Strings are written as they are, bools as 1 or 0 and ints in decimal, so a value read
          // as "0x10" is written back as "16".
          if constexpr (std::is_same_v<Value, std::string>)
            return value;
          else if constexpr (std::is_same_v<Value, bool>)
            return value ? "1" : "0";
          else
            return std::to_string(value);
        },
        entry.member);
    ini.Set(kSettingsSection, entry.key, text);
  }
  return ini.Serialize();
}

}  // namespace kestrell
