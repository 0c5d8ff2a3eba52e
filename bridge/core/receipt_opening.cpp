/*
 * Checks and reads the UNP and reversal lines of a sales file, builds the printer command that
 * opens the fiscal receipt, and keeps a counter file per device serial from which the next UNP is
 * made. NextUnp only reads the counter and proposes the number after the last counted one. A
 * number becomes used only when CountUnpOfReceipt or CountSaleNumber writes it, and the counter is
 * only ever raised. All text is code page 1251.
 */
#include "bridge/core/receipt_opening.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <vector>

#include "bridge/core/bridge_texts.h"
#include "bridge/core/file_system.h"
#include "bridge/core/printer.h"
#include "bridge/core/sales_lines.h"
#include "common/text_codec.h"

namespace kestrell {

namespace fs = std::filesystem;

namespace {

// The UNP layout is 8 serial characters, a dash, 4 code characters, a dash and 7 digits, 21 in
// all; the code starts at index 9 and the number at index 14.
constexpr std::size_t kUnpLength = 21;
constexpr std::size_t kSerialLength = 8;
constexpr std::size_t kCodeLength = 4;
constexpr std::size_t kNumberLength = 7;
constexpr std::size_t kCodeAt = kSerialLength + 1;
constexpr std::size_t kNumberAt = kCodeAt + kCodeLength + 1;

// Turns a UTF-8 literal of this source into code page 1251 text for the messages.
std::string Utf8(const char* text) { return tallerin::Cp1251FromUtf8(text); }
std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLatinOrDigit(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool AllOf(std::string_view text, std::size_t length, bool (*fits)(char)) {
  return text.size() == length && std::all_of(text.begin(), text.end(), fits);
}

// from_chars stops at the first non-digit and leaves 0 when no digit starts the text, so callers
// check the shape first.
int NumberOf(std::string_view digits) {
  int value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

// "DD-MM-YY HH:MM:SS" of a day of the calendar, in the years 2000 to 2099.
bool IsReceiptDateTime(std::string_view text) {
  constexpr std::string_view kShape = "00-00-00 00:00:00";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each '0' of the shape demands a digit, and every other character must match exactly.
    if (kShape[i] == '0' ? !IsDigit(text[i]) : text[i] != kShape[i]) return false;
  }
  auto field = [&](std::size_t at) { return NumberOf(text.substr(at, 2)); };
  const int day = field(0), month = field(3), year = 2000 + field(6);
  // Day 29 of month 2 passes only when the two-digit year divides by 4; hour, minute and second
  // are range-checked after the day.
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = year % 4 == 0;  // 2000 is a leap year, and no other century is here
  const int days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return day <= days[month - 1] && field(9) < 24 && field(12) < 60 && field(15) < 60;
}

std::string ZeroPadded(int number, std::size_t width) {
  std::string digits = std::to_string(number);
  // Pads on the left up to the width and never cuts: 42 at width 7 gives "0000042", and 12345 at
  // width 4 stays "12345".
  digits.insert(0, width - std::min(width, digits.size()), '0');
  return digits;
}

fs::path CounterFile(const fs::path& bridgeDirectory, const std::string& deviceSerial) {
  return bridgeDirectory / PathFromText("unp-" + deviceSerial + ".counter");
}

}  // namespace

bool IsSerialNumber(std::string_view text) { return AllOf(text, kSerialLength, IsLatinOrDigit); }

bool IsOperatorCode(std::string_view code) { return AllOf(code, kCodeLength, IsLatinOrDigit); }

std::string OperatorCode(const BridgeSettings& settings) {
  if (!settings.operatorCode.empty()) return settings.operatorCode;
  return ZeroPadded(settings.operatorNumber, kCodeLength);
}

std::string UnpFault(std::string_view unp, std::string_view deviceSerial) {
  const bool wellFormed =
      unp.size() == kUnpLength && IsSerialNumber(unp.substr(0, kSerialLength)) &&
      unp[kCodeAt - 1] == '-' && IsOperatorCode(unp.substr(kCodeAt, kCodeLength)) &&
      unp[kNumberAt - 1] == '-' && AllOf(unp.substr(kNumberAt), kNumberLength, IsDigit);
  // The checks run in the order shape, printer, number, and the first one that fails gives the
  // message. The number check is reached only for a well-formed UNP, whose 21 characters let
  // UnpNumber read its digits.
  if (!wellFormed) {
    return Utf8("УНП ") + Quoted(unp) + Utf8(" не е във вида XXXXXXXX-ZZZZ-NNNNNNN");
  }
  if (!deviceSerial.empty() && unp.substr(0, kSerialLength) != deviceSerial) {
    return Utf8("УНП ") + Quoted(unp) + Utf8(" е на друга каса (тази е ") +
           std::string(deviceSerial) + ")";
  }
  if (UnpNumber(unp) == 0) return Utf8("УНП ") + Quoted(unp) + Utf8(" е с номер 0000000");
  return std::string();
}

std::string MakeUnp(std::string_view deviceSerial, std::string_view operatorCode, int number) {
  return std::string(deviceSerial) + "-" + std::string(operatorCode) + "-" +
         ZeroPadded(number, kNumberLength);
}

std::string UnpSerial(std::string_view unp) { return std::string(unp.substr(0, kSerialLength)); }

int UnpNumber(std::string_view unp) {
  return unp.size() == kUnpLength ? NumberOf(unp.substr(kNumberAt)) : 0;
}

std::string ReadUnpLine(std::string_view line, std::string_view deviceSerial, std::string& unp) {
  const std::vector<std::string> fields = DataFields(line);
  if (fields.size() != 1) return Utf8("ред U трябва да има едно поле, УНП");
  // unp is set even when the UNP is faulty, so the caller must look at the returned message.
  unp = std::string(fields[0]);
  return UnpFault(unp, deviceSerial);
}

std::string ReadReversalLine(std::string_view line, std::string_view deviceSerial,
                             ReceiptOpening& opening) {
  const std::vector<std::string> fields = DataFields(line);
  if (fields.size() != 5) {
    return Utf8("ред R трябва да има пет полета: причина, ФБ №, дата и час, ФП №, УНП");
  }
  const std::string_view reason = fields[0], number = fields[1], dateTime = fields[2],
                         memory = fields[3], unp = fields[4];
  if (reason.size() != 1 || reason[0] < '0' || reason[0] > '2') {
    return Utf8("причина за сторно ") + Quoted(reason) + Utf8(" (трябва 0, 1 или 2)");
  }
  // At most 9 digits keeps NumberOf within int, and a receipt number of zero is refused.
  if (number.empty() || number.size() > 9 || !std::all_of(number.begin(), number.end(), IsDigit) ||
      NumberOf(number) == 0) {
    return Utf8("неправилен номер на сторнирания бон ") + Quoted(number);
  }
  if (!IsReceiptDateTime(dateTime)) {
    return Utf8("неправилни дата и час на сторнирания бон ") + Quoted(dateTime) +
           Utf8(" (ДД-ММ-ГГ ЧЧ:ММ:СС)");
  }
  if (!IsSerialNumber(memory)) {
    return Utf8("неправилен номер на фискалната памет ") + Quoted(memory);
  }
  const std::string fault = UnpFault(unp, deviceSerial);
  if (!fault.empty()) return fault;
  // opening is changed only after all five fields have passed, so a rejected line leaves it as it
  // was.
  opening.kind = ReceiptKind::Reversal;
  opening.unp = std::string(unp);
  opening.reversal =
      ReversalReference{reason[0], std::string(number), std::string(dateTime), std::string(memory)};
  return std::string();
}

std::string OpenFiscalReceiptCommand(int operatorNumber, const std::string& password,
                                     const ReceiptOpening& opening) {
  std::string command =
      "OpenFiscalReceipt " + std::to_string(operatorNumber) + "," + password + ",1";
  // The reversal's fields follow the UNP, so a reversal command carries its sale's UNP before
  // ",S,...".
  if (!opening.unp.empty()) command += "," + opening.unp;
  if (opening.kind == ReceiptKind::Reversal) {
    const ReversalReference& sale = opening.reversal;
    command += ",S," + std::string(1, sale.reason) + "," + sale.receiptNumber + "," +
               sale.dateTime + "," + sale.memorySerial;
  }
  return command;
}

int LastSaleNumber(FileOps& files, const fs::path& bridgeDirectory,
                   const std::string& deviceSerial) {
  const fs::path file = CounterFile(bridgeDirectory, deviceSerial);
  if (!files.Exists(file)) return 0;
  const std::string text = TrimLine(files.ReadWholeFile(file));
  // The counter must be exactly 7 digits after trimming; anything else throws instead of being
  // read as 0 and reusing UNPs.
  if (!AllOf(text, kNumberLength, IsDigit)) {
    throw BridgeError(text::SaleNumberCounterDamaged(TextFromPath(file)));
  }
  return NumberOf(text);
}

void CountSaleNumber(FileOps& files, const fs::path& bridgeDirectory,
                     const std::string& deviceSerial, int number) {
  // A number at or below the last counted one writes nothing, so counting the same receipt twice,
  // or an older one, never lowers the count.
  if (number <= LastSaleNumber(files, bridgeDirectory, deviceSerial)) return;
  if (!files.IsDirectory(bridgeDirectory)) files.CreateDirectory(bridgeDirectory);
  files.ReplaceFileContents(CounterFile(bridgeDirectory, deviceSerial),
                            ZeroPadded(number, kNumberLength) + "\r\n");
}

void CountUnpOfReceipt(FileOps& files, const fs::path& bridgeDirectory, ReceiptKind kind,
                       const std::string& unp) {
  // A reversal's UNP belongs to its sale, and a receipt without a UNP has nothing to count.
  if (kind != ReceiptKind::Sale || unp.empty()) return;
  CountSaleNumber(files, bridgeDirectory, UnpSerial(unp), UnpNumber(unp));
}

std::string NextUnp(FileOps& files, const fs::path& bridgeDirectory, const BridgeSettings& settings,
                    const std::string& deviceSerial) {
  if (!IsSerialNumber(deviceSerial)) throw BridgeError(text::NoSerialForUnp(deviceSerial));
  const std::string code = OperatorCode(settings);
  if (!IsOperatorCode(code)) throw BridgeError(text::BadOperatorCode(code));
  // A counter holding 41 gives sale number 42; the counter itself is not written here.
  const int number = LastSaleNumber(files, bridgeDirectory, deviceSerial) + 1;
  if (number > kLastSaleNumber) throw BridgeError(text::SaleNumbersUsedUp(deviceSerial));
  return MakeUnp(deviceSerial, code, number);
}

}  // namespace kestrell
