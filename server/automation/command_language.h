// The command language of ExecuteCommand: one printer command written as code page
// 1251 text, a command word (a name of the command table, or a backslash and the
// command's number) followed by one separator character and the command's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/link/command_codes.h"
#include "server/link/device_link.h"
#include "server/link/status.h"

namespace tallerin {

constexpr std::size_t kMaxCommandWord = 60;
constexpr std::size_t kMaxCommandData = 133;

struct CommandWord {
  const char* word;
  uint8_t code;
};

// Searched in this order, without regard to letter case.
constexpr CommandWord kCommandTable[] = {
    {"OpenFiscalReceipt", command_code::kOpenFiscalReceipt},
    {"RegisterItem", command_code::kSale},
    {"FiscalText", command_code::kFiscalText},
    {"SubTotal", command_code::kSubtotal},
    {"Total", command_code::kTotal},
    {"CloseFiscalReceipt", command_code::kCloseFiscalReceipt},
    {"status", command_code::kStatus},
    {"OpenNonFiscalReceipt", command_code::kOpenNonFiscalReceipt},
    {"CloseNonFiscalReceipt", command_code::kCloseNonFiscalReceipt},
    {"NonfiscalText", command_code::kNonFiscalText},
    {"MakeReceiptCopy", command_code::kReceiptCopy},
    {"FiscalClosure", command_code::kFiscalClosure},
    {"PrintReportByOperator", command_code::kReportByOperator},
    {"PrintReportByDate", command_code::kReportByDate},
    {"DupLastReceipt", command_code::kReceiptCopy},
    {"SetDateAndTime", command_code::kSetDateAndTime},
};

struct ParsedCommand {
  enum class Outcome { kOk, kUnknownCommand, kDataTooLong };
  Outcome outcome = Outcome::kUnknownCommand;
  uint8_t code = 0;
  uint8_t data[kMaxCommandData + 1] = {};  // code page 1251, not yet converted for the printer
  std::size_t dataLength = 0;
};

// The code of a command word: a table word, "\<decimal>" or "\x<hex>" (low 8 bits).
bool LookUpCommandCode(const std::string& word, uint8_t& code);

ParsedCommand ParseCommandText(std::string_view text);

// Runs the command language on a link and its last reply, reporting failures to a
// sink. Every method returns true for success; on failure the sink has the text.
class CommandLanguage {
 public:
  CommandLanguage(DeviceLink& link, DeviceReply& lastReply, ErrorSink& errors)
      : link_(link), lastReply_(lastReply), errors_(errors) {}

  bool ExecuteCommand(std::string_view text);
  // The data of the last reply as code page 1251 text; empty when it has none.
  std::string LastResult() const;
  // Leaves the printer with no receipt open.
  bool CloseAll();
  // The status members: 1 when a summary error bit is set, else 0.
  bool ErrorState(int32_t& value);
  // 1 for an open fiscal receipt plus 2 for an open non-fiscal receipt.
  bool IsOpen(int32_t& value);

 private:
  // Transact into the last reply; false when it failed (not reported).
  bool Transact(uint8_t code, const uint8_t* data, std::size_t length);
  // Transact and report a link failure, then a status failure.
  bool SendChecked(uint8_t code, const uint8_t* data, std::size_t length);
  bool QueryStatus(bool checkStatus);

  DeviceLink& link_;
  DeviceReply& lastReply_;
  ErrorSink& errors_;
};

// The numbers of reply data read as "%d,%d,%g,%g" would: fields in order, each
// either an integer or a decimal number with "." as decimal point; reading stops at
// the first field that is missing or unreadable, and those fields stay 0.
std::size_t ScanReplyNumbers(std::string_view text, const char* kinds, double* values,
                             std::size_t count);

// Amounts of this size and above have more digits than a double holds exactly in
// hundredths: the printer would be sent a sum that is not the one it counted.
constexpr double kAmountLimit = 1e13;

// "%.2f" with "." as decimal point, whatever the locale. False, with `text` left
// empty, for an amount that cannot be written so: not a number, infinite, or not
// below kAmountLimit in size.
bool FormatAmount(double value, std::string& text);

}  // namespace tallerin
