/*
 * Turns command text into a printer command and reads the printer's replies. ParseCommandText
 * splits the word from the data, and LookUpCommandCode resolves the word. CommandLanguage sends
 * through the link, and every transaction overwrites the shared last reply. The status checks,
 * LastResult and CloseAll then read that reply. CloseAll uses each reply's status byte in turn to
 * choose its next command.
 */
#include "server/automation/command_language.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "common/ascii_text.h"
#include "server/link/messages.h"
#include "common/text_codec.h"

namespace tallerin {
namespace {

constexpr uint8_t kFiscalReceiptOpen = 0x08;     // status byte 2
constexpr uint8_t kNonFiscalReceiptOpen = 0x20;  // status byte 2

bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  // -1 stays -1, and a letter above the base, such as 'a' in base 10, also gives -1.
  return v < base ? v : -1;
}

// The number at the start of text; digits after it are read, anything else ignored.
bool ReadNumber(const char* text, int base, uint8_t& low8) {
  uint32_t value = 0;
  int digits = 0;
  for (; *text != '\0'; ++text, ++digits) {
    const int v = DigitValue(*text, base);
    if (v < 0) break;
    // Long numbers wrap in 32 bits and only the low 8 bits are kept, so the decimal 300 gives 300
    // & 0xFF = 44.
    value = value * uint32_t(base) + uint32_t(v);
  }
  low8 = uint8_t(value & 0xFF);
  // digits counts only the digits read, so "\x" alone, or "\x" followed by a non-digit, fails.
  return digits > 0;
}

}  // namespace

bool LookUpCommandCode(const std::string& word, uint8_t& code) {
  if (!word.empty() && word[0] == '\\') {
    // Only a lowercase x selects hexadecimal: "\x1A" gives 26, while "\X1A" is read as decimal and
    // fails at the X.
    if (word.size() > 1 && word[1] == 'x') return ReadNumber(word.c_str() + 2, 16, code);
    return ReadNumber(word.c_str() + 1, 10, code);
  }
  for (const CommandWord& entry : kCommandTable) {
    if (EqualsIgnoringAsciiCase(word, entry.word)) {
      code = entry.code;
      return true;
    }
  }
  return false;
}

ParsedCommand ParseCommandText(std::string_view text) {
  ParsedCommand parsed;
  std::size_t wordStart = 0;
  while (wordStart < text.size() && IsWhiteSpace(text[wordStart])) ++wordStart;
  std::size_t wordEnd = wordStart;
  while (wordEnd < text.size() && !IsWhiteSpace(text[wordEnd]) &&
         wordEnd - wordStart < kMaxCommandWord)
    ++wordEnd;
  const std::string word(text.substr(wordStart, wordEnd - wordStart));
  if (!LookUpCommandCode(word, parsed.code)) return parsed;

  // The data begins one separator character after the word.
  const std::size_t dataStart = wordEnd + 1;
  // Example: "status X" gives the word "status" and the data "X"; "status" alone, or followed by
  // one space, sends no data.
  if (dataStart < text.size()) {
    const std::string_view data = text.substr(dataStart);
    if (data.size() > kMaxCommandData) {
      parsed.outcome = ParsedCommand::Outcome::kDataTooLong;
      return parsed;
    }
    // data holds kMaxCommandData + 1 bytes, so the length check above keeps the copy inside it.
    std::memcpy(parsed.data, data.data(), data.size());
    parsed.dataLength = data.size();
  }
  parsed.outcome = ParsedCommand::Outcome::kOk;
  return parsed;
}

std::size_t ScanReplyNumbers(std::string_view text, const char* kinds, double* values,
                             std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) values[i] = 0;
  std::size_t pos = 0;
  std::size_t read = 0;
  for (; read < count; ++read) {
    if (read > 0) {
      if (pos >= text.size() || text[pos] != ',') break;
      ++pos;
    }
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r')))
      ++pos;
    std::size_t numberStart = pos;
    bool negative = false;
    // The sign is taken here so that both kinds accept '+' and '-'; a second sign right after it,
    // as in "--5", stops the scan.
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      negative = text[pos] == '-';
      numberStart = ++pos;
    }
    const char* first = text.data() + numberStart;
    const char* last = text.data() + text.size();
    double value = 0;
    if (kinds[read] == 'i') {
      long long integer = 0;
      const auto result = std::from_chars(first, last, integer);
      // Example: "3,5, 12.5" with the kinds "iid" fills 3, 5 and 12.5 and returns 3; with "iii"
      // the third field reads 12 and stops at the '.'.
      if (result.ec != std::errc() || (first < last && *first == '-')) break;
      value = double(integer);
      pos = std::size_t(result.ptr - text.data());
    } else {
      const auto result = std::from_chars(first, last, value, std::chars_format::general);
      if (result.ec != std::errc() || (first < last && *first == '-')) break;
      pos = std::size_t(result.ptr - text.data());
    }
    values[read] = negative ? -value : value;
  }
  return read;
}

bool FormatAmount(double value, std::string& text) {
  text.clear();
  // The limit leaves at most 13 integer digits, so the 32-byte buffer always has room for the
  // sign, the point and two decimals.
  if (!std::isfinite(value) || std::fabs(value) >= kAmountLimit) return false;
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 2);
  if (result.ec != std::errc()) return false;
  text.assign(buffer, result.ptr);
  return true;
}

bool CommandLanguage::Transact(uint8_t code, const uint8_t* data, std::size_t length) {
  // Empty data is passed as a null pointer; the callers that check read the outcome through
  // lastReply_.result.
  return link_.Transact(code, length == 0 ? nullptr : data, uint32_t(length), lastReply_) ==
         LINK_OK;
}

bool CommandLanguage::SendChecked(uint8_t code, const uint8_t* data, std::size_t length) {
  Transact(code, data, length);
  if (ReportLinkError(errors_, lastReply_.result)) return false;
  // A link failure is reported and ends the call here, so a status error is reported only for a
  // reply that came through.
  return !ReportStatusError(errors_, lastReply_);
}

bool CommandLanguage::QueryStatus(bool checkStatus) {
  const uint8_t query[] = {'X'};
  Transact(command_code::kStatus, query, sizeof(query));
  if (ReportLinkError(errors_, lastReply_.result)) return false;
  // With checkStatus false a status error does not fail the query, so ErrorState can read the
  // error bits itself.
  return !checkStatus || !ReportStatusError(errors_, lastReply_);
}

bool CommandLanguage::ExecuteCommand(std::string_view text) {
  ParsedCommand parsed = ParseCommandText(text);
  switch (parsed.outcome) {
    case ParsedCommand::Outcome::kUnknownCommand:
      errors_.SetErrorInfoText(Cp1251Message(message::kUnknownCommand));
      return false;
    case ParsedCommand::Outcome::kDataTooLong:
      errors_.SetErrorInfoText(Cp1251Message(message::kDataTooLong));
      return false;
    case ParsedCommand::Outcome::kOk:
      break;
  }
  // The data is converted in place for the printer only after parsing, because ParsedCommand keeps
  // it in code page 1251.
  ConvertDeviceText(parsed.data, parsed.dataLength);
  return SendChecked(parsed.code, parsed.data, parsed.dataLength);
}

std::string CommandLanguage::LastResult() const {
  if (lastReply_.dataLength <= 0) return std::string();
  std::string text = ReplyDataText(lastReply_);
  ConvertDeviceText(reinterpret_cast<uint8_t*>(text.data()), text.size());
  return text;
}

bool CommandLanguage::ErrorState(int32_t& value) {
  value = 0;
  if (!QueryStatus(false)) return false;
  value = HasSummaryError(lastReply_.status) ? 1 : 0;
  return true;
}

bool CommandLanguage::IsOpen(int32_t& value) {
  value = 0;
  if (!QueryStatus(true)) return false;
  const uint8_t receipts = lastReply_.status[2];
  value = ((receipts & kFiscalReceiptOpen) ? 1 : 0) + ((receipts & kNonFiscalReceiptOpen) ? 2 : 0);
  return true;
}

bool CommandLanguage::CloseAll() {
  if (!QueryStatus(true)) return false;
  if ((lastReply_.status[2] & (kFiscalReceiptOpen | kNonFiscalReceiptOpen)) == 0) return true;

  if (lastReply_.status[2] & kNonFiscalReceiptOpen) {
    if (!SendChecked(command_code::kCloseNonFiscalReceipt, nullptr, 0)) return false;
  }
  // The close command's own reply has replaced the status, so a non-fiscal receipt still shown as
  // open means the close did not take effect.
  if (lastReply_.status[2] & kNonFiscalReceiptOpen) {
    errors_.SetErrorInfoText(Cp1251Message(message::kNonFiscalCloseFailed));
    return false;
  }
  if ((lastReply_.status[2] & kFiscalReceiptOpen) == 0) return true;

  const uint8_t receiptQuery[] = {'T'};
  Transact(command_code::kReceiptInfo, receiptQuery, sizeof(receiptQuery));
  if (ReportLinkError(errors_, lastReply_.result)) return false;
  double receipt[4];
  // Fields 2 and 3 of the receipt reply are taken as the receipt's sum and the sum paid.
  ScanReplyNumbers(ReplyDataText(lastReply_), "iidd", receipt, 4);
  const double receiptSum = receipt[2];
  const double paidSum = receipt[3];

  Transact(command_code::kVoidState, nullptr, 0);
  if (ReportLinkError(errors_, lastReply_.result)) return false;
  double voidState[7];
  ScanReplyNumbers(ReplyDataText(lastReply_), "iddddii", voidState, 7);

  // A nonzero first field sends a voiding sale for each group's sum. With zero, a receipt whose
  // sum equals the paid sum is closed at once, and any other receipt is totalled first.
  if (voidState[0] != 0) {
    // Void every tax group's sales (sums in hundredths), each in its own tax letter.
    // Every line is written before the first is sent: a sum that cannot be written
    // leaves the receipt as it is rather than closing it as a sale.
    static const char* const kGroups[] = {u8"А", u8"Б", u8"В", u8"Г"};
    std::string lines[4];
    for (int group = 0; group < 4; ++group) {
      const double sum = voidState[1 + group];
      if (sum == 0) continue;
      std::string amount;
      // Example: a group sum of 1250 hundredths becomes -12.50, and the line ends with the group
      // letter followed by "-12.50".
      if (!FormatAmount(-(sum * 0.01), amount)) {
        errors_.SetErrorInfoText(Cp1251Message(message::kUnwritableAmount));
        return false;
      }
      const std::string letter = Cp1251FromUtf8(kGroups[group]);
      lines[group] = Cp1251FromUtf8(u8"Сторниране категория ") + letter + "\t" + letter + amount;
      ConvertDeviceText(reinterpret_cast<uint8_t*>(lines[group].data()), lines[group].size());
    }
    for (const std::string& line : lines) {
      // Groups with a zero sum left their line empty and send nothing.
      if (!line.empty())
        Transact(command_code::kSale, reinterpret_cast<const uint8_t*>(line.data()), line.size());
    }
  } else if (receiptSum == paidSum) {
    Transact(command_code::kCloseFiscalReceipt, nullptr, 0);
    return true;
  }
  const uint8_t tab[] = {'\t'};
  // A total with a tab as its data, followed by the close, ends the receipt whether or not sales
  // were voided.
  Transact(command_code::kTotal, tab, sizeof(tab));
  Transact(command_code::kCloseFiscalReceipt, nullptr, 0);
  return true;
}

}  // namespace tallerin
