/*
 * Reads the printer's status words and reply texts for the intakes. CannotPrint and
 * PrinterRefusedCommand judge the status bytes. ReplyNumbers splits comma-separated replies, and
 * ReadReceiptState, FiscalReceiptNumberIn and AskOpenReceiptNumber pick fields from the result.
 * The error paths turn a PrinterError into PrinterNotReadyError unless the printer answered and
 * refused. No function keeps state between calls.
 */
#include "bridge/core/printer_status.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "bridge/core/bridge_texts.h"
#include "bridge/core/sales_lines.h"

namespace kestrell {

namespace {

// Status byte 2: the receipts open on the printer.
constexpr int kFiscalReceiptOpenBit = 0x08;
constexpr int kNonfiscalReceiptOpenBit = 0x20;
// The open receipt's counters: "open,items,sum,paid".
constexpr const char* kReceiptCountersCommand = "\\76 T";
// The void state: "voidable,А,Б,В,Г,items,fiscal receipt no" (that of the open receipt).
constexpr const char* kVoidStateCommand = "\\103";

}  // namespace

// Byte 4 comes from the fiscal memory status's low bits, not from status. One set bit is enough: a
// status of 0x040000 has byte 2 = 0x04, which meets the 0x05 mask, so the result is true.
bool CannotPrint(int status, int fiscalMemoryStatus) {
  const int byte0 = status & 0xFF;
  const int byte1 = (status >> 8) & 0xFF;
  const int byte2 = (status >> 16) & 0xFF;
  const int byte4 = fiscalMemoryStatus & 0xFF;
  return (byte0 & 0x10) != 0 || (byte1 & 0x20) != 0 || (byte2 & 0x05) != 0 || (byte4 & 0x20) != 0;
}

// Each field is cut at a comma and trimmed, then read by from_chars, which takes "." as the
// decimal point whatever the locale. The loop runs while start <= size, so the field after the
// last comma is read too. Example: "1,3,25.40,30" gives 1, 3, 25.4, 30; "1,,2" gives only 1; an
// empty reply gives none.
std::vector<double> ReplyNumbers(const std::string& reply) {
  std::vector<double> numbers;
  std::size_t start = 0;
  while (start <= reply.size()) {
    std::size_t end = reply.find(',', start);
    if (end == std::string::npos) end = reply.size();
    const std::string field = TrimLine(std::string_view(reply).substr(start, end - start));
    double value = 0.0;
    const auto [last, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (field.empty() || error != std::errc() || last != field.data() + field.size()) break;
    numbers.push_back(value);
    start = end + 1;
  }
  return numbers;
}

// Rounds to the nearest whole number instead of truncating, because a decimal such as 0.29 times
// 100 comes out just under 29 in binary.
std::int64_t Times100(double value) { return std::llround(value * 100.0); }

std::int64_t FiscalReceiptNumberIn(const std::string& reply) {
  const std::vector<double> numbers = ReplyNumbers(reply);
  // Example: "15,204" gives 204; the number is cut to a whole one.
  return numbers.size() >= 2 ? static_cast<std::int64_t>(numbers[1]) : 0;
}

void ThrowUnlessRefused(Printer& printer, const PrinterError& error) {
  if (!PrinterRefusedCommand(printer)) throw PrinterNotReadyError(error.what());
}

// Any exception from the non-fiscal close is taken to mean a fiscal receipt is open. Failures of
// the service total and the fiscal close are swallowed, so CloseAll and IsOpen always run, and
// only their errors leave the function.
bool CloseReceiptLeftOpen(Printer& printer, const std::string& serviceTotal,
                          std::int16_t& lastResult) {
  try {
    lastResult = static_cast<std::int16_t>(printer.ExecuteCommand("CloseNonFiscalReceipt"));
  } catch (const std::exception&) {
    // A fiscal receipt is open: pay it with a service total and close it.
    try {
      lastResult = static_cast<std::int16_t>(printer.ExecuteCommand(serviceTotal));
      lastResult = static_cast<std::int16_t>(printer.ExecuteCommand("CloseFiscalReceipt"));
    } catch (const std::exception&) {
      // CloseAll below is the last resort.
    }
  }
  printer.CloseAll();
  return printer.IsOpen() == 0;
}

bool PrinterRefusedCommand(Printer& printer) {
  try {
    const int status = printer.Status();
    const int fiscalMemoryStatus = printer.FiscalMemoryStatus();
    // No reply at all leaves the status bytes zero: the printer or the line failed.
    if ((status & 0xFFFFFF) == 0 && (fiscalMemoryStatus & 0xFFFF) == 0) return false;
    return !CannotPrint(status, fiscalMemoryStatus);
  } catch (const std::exception&) {
    // A status read that itself fails counts as no answer.
    return false;
  }
}

PrinterReceiptState ReadReceiptState(Printer& printer) {
  PrinterReceiptState state;
  try {
    const int errorState = printer.ErrorState();
    const int status = printer.Status();
    // An error bit with none of CannotPrint's bits set does not stop the state from being read.
    if (errorState != 0 && CannotPrint(status, printer.FiscalMemoryStatus())) {
      printer.IsOpen();  // fails with the printer's own words for what is wrong
      throw PrinterNotReadyError(
          text::PrinterStatusBytes(printer.Status(), printer.FiscalMemoryStatus()));
    }
    // Counters are asked for only when a fiscal receipt is open, so a non-fiscal one leaves items
    // and sums at zero.
    const int receipts = (status >> 16) & 0xFF;
    state.fiscalOpen = (receipts & kFiscalReceiptOpenBit) != 0;
    state.nonfiscalOpen = (receipts & kNonfiscalReceiptOpenBit) != 0;
    if (state.fiscalOpen) {
      printer.ExecuteCommand(kReceiptCountersCommand);
      const std::string reply = printer.LastResult();
      const std::vector<double> numbers = ReplyNumbers(reply);
      // The first counter, the open flag, is unused. Example: "1,3,25.40,30.00" gives 3 items, sum
      // 2540 and paid 3000.
      if (numbers.size() < 4) throw PrinterNotReadyError(text::BadReceiptCounters(reply));
      state.items = static_cast<int>(numbers[1]);
      state.sumTimes100 = Times100(numbers[2]);
      state.paidTimes100 = Times100(numbers[3]);
    }
  } catch (const PrinterNotReadyError&) {
    throw;
  } catch (const PrinterError& error) {
    throw PrinterNotReadyError(error.what());
  }
  return state;
}

std::int64_t AskOpenReceiptNumber(Printer& printer) {
  try {
    printer.ExecuteCommand(kVoidStateCommand);
  } catch (const PrinterError& error) {
    ThrowUnlessRefused(printer, error);
    return 0;  // refused: the ledger goes without the number
  }
  const std::vector<double> numbers = ReplyNumbers(printer.LastResult());
  // The seventh number is the fiscal receipt number; a shorter reply gives 0.
  return numbers.size() >= 7 ? static_cast<std::int64_t>(numbers[6]) : 0;
}

}  // namespace kestrell
