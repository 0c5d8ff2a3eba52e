// A sales file as the queue sees it: its text in code page 1251 for printing, its
// lines as they stand in the file for the write-back, and whether it can be printed
// as it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/core/receipt_opening.h"
#include "bridge/core/sales_lines.h"

namespace kestrell {

enum class SalesFileEncoding { Cp1251, Utf8 };

struct SalesFileContent {
  SalesFileEncoding encoding = SalesFileEncoding::Cp1251;
  bool byteOrderMark = false;
  // The complete lines (each ended by a line break), as in the file and in code
  // page 1251; a last line without its line break is not among them: the cash
  // register is still writing it.
  SalesLines fileLines;
  SalesLines lines;
  // Bytes of the file that the complete lines take, from its start (mark included).
  std::size_t completeLength = 0;
};

// A file with a UTF-8 byte-order mark, or valid UTF-8 that holds letters beyond
// ASCII, is UTF-8; any other is code page 1251.
SalesFileContent DecodeSalesFile(std::string_view bytes);

// The file's bytes with its lines replaced by `fileLines` (CR LF after each), in its
// own encoding and with its byte-order mark, followed by `tail` as it stands.
std::string EncodeSalesFile(const SalesFileContent& content, const SalesLines& fileLines,
                            std::string_view tail);

// A line whose status field says "OK": printed before.
bool IsLineMarkedDone(std::string_view line);

// Whether a file is printed now.
enum class FileVerdict {
  Print,           // complete and readable
  NothingPending,  // no pending last T or C line (done, empty, not a sales file, or still being
                   // written)
  Reject,          // cannot be printed as it stands
};

struct FileCheck {
  FileVerdict verdict = FileVerdict::NothingPending;
  std::size_t line = 0;  // from 1: the line a rejection is about
  std::string reason;    // code page 1251
  // The fiscal receipt's opening as the U and R lines ask for it; a sale without a U
  // line has no UNP yet.
  ReceiptOpening opening;
};

// What the check takes from the settings and the printer for U and R lines.
struct SaleNumberRules {
  bool unp = true;           // "UNP": openings carry UNPs
  std::string deviceSerial;  // the printer's; empty: not known
};

// Every pending S, T, C, U and R line is read before anything is printed: prices,
// quantities, amounts and payment codes must be readable, and every sale must have
// a total after it. A U line gives the receipt's UNP, which must be one of this
// printer; an R line, before the sales, makes the receipt a reversal of the sale it
// names, which needs UNPs on, goods taken back and no more money paid out than they
// are worth.
FileCheck CheckSalesFile(const SalesFileContent& content, const SaleNumberRules& rules);

// A number of a sales file: "." or "," as the decimal point, no thousands
// separators, an optional sign. Nothing when it is not one.
bool ReadSalesNumber(std::string_view text, double& value);
// An amount in hundredths, rounded half away from zero; one far beyond what any
// printer takes is kept at a limit.
std::int64_t AmountTimes100(double value);
// A sale's amount as the printer counts it: the price in hundredths times the
// quantity in thousandths, rounded half away from zero.
std::int64_t SaleAmountTimes100(double price, double quantity);
// The number as the printer takes it: "," turned into ".".
std::string PrinterNumber(std::string_view text);

}  // namespace kestrell
