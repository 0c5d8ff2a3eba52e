// What the printer's status bytes and replies say: whether it can print, whether
// it refused a command or failed to answer, and the open receipt's counters. One
// place for every intake of receipts (sales files, HTTP tasks).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/core/printer.h"

namespace kestrell {

// The printer is not ready to print (no answer, a damaged line, no paper, an open
// cover, a full fiscal memory): printing stops without skipping anything and
// resumes when the printer is back.
class PrinterNotReadyError : public BridgeError {
 public:
  using BridgeError::BridgeError;
};

// What the printer reports of the receipt in progress.
struct PrinterReceiptState {
  bool fiscalOpen = false;
  bool nonfiscalOpen = false;
  int items = 0;                 // sale and void lines of the open fiscal receipt
  std::int64_t sumTimes100 = 0;  // its sum and the sum paid, as the printer counts them
  std::int64_t paidTimes100 = 0;
};

// Status byte 0: the printer could not read the command's data.
inline constexpr int kSyntaxErrorBit = 0x01;

// Status bits of a printer that cannot print until someone sees to it: a printing
// fault, an open cover, no paper, no journal paper, a full fiscal memory.
bool CannotPrint(int status, int fiscalMemoryStatus);

// The comma-separated numbers of a reply, "." as the decimal point, up to the
// first field that is no number.
std::vector<double> ReplyNumbers(const std::string& reply);
std::int64_t Times100(double value);

// The fiscal receipt number of an opening's or a closing's reply "receipt no,fiscal
// receipt no"; 0 when the reply holds none.
std::int64_t FiscalReceiptNumberIn(const std::string& reply);

// After a failed command: true when the printer answered and refused it, false
// when it did not answer or cannot print.
bool PrinterRefusedCommand(Printer& printer);
// After a failed command: PrinterNotReadyError when the printer did not answer or
// cannot print; returns when it refused the command, for the caller to decide.
void ThrowUnlessRefused(Printer& printer, const PrinterError& error);

// Closes a receipt that no intake will finish: a non-fiscal one is closed, a fiscal
// one paid with `serviceTotal` (the service total's command, in the printer's
// letters) and closed; CloseAll is the last resort. True when none is left open.
// `lastResult` gets the numeric result of the last command that succeeded. A
// printer that fails in CloseAll or IsOpen throws PrinterError.
bool CloseReceiptLeftOpen(Printer& printer, const std::string& serviceTotal,
                          std::int16_t& lastResult);

// Status and receipt counters; throws PrinterNotReadyError.
PrinterReceiptState ReadReceiptState(Printer& printer);

// The fiscal receipt number of the receipt open on the printer; 0 when it does not
// say. Throws PrinterNotReadyError.
std::int64_t AskOpenReceiptNumber(Printer& printer);

}  // namespace kestrell
