// The bridge's settings and the file Fisk.ini that keeps them (section "FiscPrint").
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrell {

// Texts are code page 1251, as in the file. Each member's initial value is its
// default; the key that keeps it in the file is in the table of settings.cpp.
struct BridgeSettings {
  std::string watchedDirectory = "c:\\BON";
  std::string fileNamePrefix;  // of the watched file names; empty: all
  int pollIntervalMs = 1000;
  int operatorNumber = 1;
  std::string password = "40729";
  bool keepProcessedFiles = false;  // under time-stamped names
  bool showAsTrayIcon = false;
  bool useDosCodeTable = true;    // convert command text to the DOS code table
  int linePauseMs = 0;            // pause after each receipt line, 0..1000 ms
  int secondTotal = 0;            // non-zero: a second "Total" after each T line
  bool uniqueSaleNumbers = true;  // a UNP on every fiscal receipt; off for a printer without
  std::string operatorCode;       // of the UNPs made; empty: the operator number in 4 digits
  // The HTTP door (bridge/http/http_settings.h): where it listens (empty: off), the
  // bearer token its requests carry, the web origins answered with CORS headers.
  std::string httpListen;
  std::string httpToken;
  std::string httpAllowOrigin;
};

inline constexpr const char* kSettingsSection = "FiscPrint";
// Keys that the bridge's messages name.
inline constexpr const char* kUniqueSaleNumbersKey = "UNP";
inline constexpr const char* kOperatorCodeKey = "KodNaOperatora";
inline constexpr const char* kHttpListenKey = "HttpListen";
inline constexpr const char* kHttpTokenKey = "HttpToken";
inline constexpr const char* kHttpAllowOriginKey = "HttpAllowOrigin";
inline constexpr int kMaxLinePauseMs = 1000;

// Reads every key with its default; a missing file gives the defaults. An existing
// file that cannot be read throws BridgeError.
BridgeSettings ReadSettings(const std::filesystem::path& iniFile);
// The same from the file's bytes.
BridgeSettings ParseSettings(const std::string& iniBytes);

// Writes the eight written-back keys, leaving every other line of the file as it
// is. Existing keys change in place; missing ones are added at the end of the
// section in the fixed order. The file is replaced whole, never half-written.
void WriteSettings(const std::filesystem::path& iniFile, const BridgeSettings& settings);
// The file's new bytes as WriteSettings makes them from its old bytes.
std::string UpdatedSettingsText(const std::string& iniBytes, const BridgeSettings& settings);

// An integer value as the settings file holds it: decimal, or hexadecimal after
// "0x" or "$", with an optional sign; nothing for anything else.
std::optional<int> ParseSettingsInteger(const std::string& value);

}  // namespace kestrell
