// How the fiscal receipt of a sales file is opened: as a sale or as a reversal
// ("сторно") of a sale printed before, and with its unique sale number (UNP)
// "<device serial>-<operator code>-<7 digits>".
//
// A U line of the file gives the cash register's own UNP and an R line makes the
// receipt a reversal, which carries the UNP of the sale it takes back; otherwise the
// bridge makes the UNP from its durable count of the printer's sale receipts, so
// that no UNP of a printer is used twice and none is skipped. Text is code page 1251.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "bridge/core/platform.h"
#include "bridge/core/settings.h"

namespace kestrell {

enum class ReceiptKind { Sale, Reversal };

// The sale a reversal takes back, as that sale's receipt printed it.
struct ReversalReference {
  char reason = '1';          // '0' operator error, '1' refund, '2' tax-base reduction
  std::string receiptNumber;  // its fiscal receipt number ("ФБ №"), 1 to 9 digits
  std::string dateTime;       // "DD-MM-YY HH:MM:SS"
  std::string memorySerial;   // of the fiscal memory that printed it
};

struct ReceiptOpening {
  ReceiptKind kind = ReceiptKind::Sale;
  std::string unp;             // empty: opened without one
  ReversalReference reversal;  // of a reversal only
};

inline constexpr int kLastSaleNumber = 9999999;

// 8 Latin letters or digits, as device and fiscal-memory serial numbers are.
bool IsSerialNumber(std::string_view text);
// 4 Latin letters or digits.
bool IsOperatorCode(std::string_view code);
// The operator code of the UNPs the bridge makes: "KodNaOperatora", else the
// operator number in 4 digits ("0001").
std::string OperatorCode(const BridgeSettings& settings);

// Why `unp` is no UNP of the printer with this serial number (of any printer when
// the serial is empty); empty when it is one.
std::string UnpFault(std::string_view unp, std::string_view deviceSerial);
std::string MakeUnp(std::string_view deviceSerial, std::string_view operatorCode, int number);
// The serial number and the sale number of a well-formed UNP.
std::string UnpSerial(std::string_view unp);
int UnpNumber(std::string_view unp);

// The UNP of a U line ("U,...;<UNP>;"), or why the line gives none.
std::string ReadUnpLine(std::string_view line, std::string_view deviceSerial, std::string& unp);
// The reversal of an R line ("R,...;<reason>;<receipt no>;<date time>;<fm serial>;<UNP>;"),
// or why the line is none.
std::string ReadReversalLine(std::string_view line, std::string_view deviceSerial,
                             ReceiptOpening& opening);

// "OpenFiscalReceipt <op>,<password>,1[,<UNP>[,S,<reason>,<receipt no>,<date time>,<fm serial>]]"
std::string OpenFiscalReceiptCommand(int operatorNumber, const std::string& password,
                                     const ReceiptOpening& opening);

// The number of the last sale receipt that the printer with this serial opened with
// a UNP of it, 0 before the first: the file "unp-<serial>.counter" in the bridge's
// directory. A damaged file throws BridgeError rather than start the count again.
int LastSaleNumber(FileOps& files, const std::filesystem::path& bridgeDirectory,
                   const std::string& deviceSerial);
// Counts `number` as used: the last number becomes it unless it is higher already.
// Written whole or not at all; BridgeError when that fails.
void CountSaleNumber(FileOps& files, const std::filesystem::path& bridgeDirectory,
                     const std::string& deviceSerial, int number);

// A sale's UNP counts as used once the printer opened its receipt; a reversal's
// UNP is its sale's and counts nothing.
void CountUnpOfReceipt(FileOps& files, const std::filesystem::path& bridgeDirectory,
                       ReceiptKind kind, const std::string& unp);

// The UNP of the printer's next sale receipt: its serial number, the operator code
// and the number after the last one counted. BridgeError when the serial number or
// the operator code cannot make one, or the numbers are used up.
std::string NextUnp(FileOps& files, const std::filesystem::path& bridgeDirectory,
                    const BridgeSettings& settings, const std::string& deviceSerial);

}  // namespace kestrell
