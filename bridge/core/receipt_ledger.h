// The receipt ledger: "receipts.csv" beside the receipt journal, one line for every
// fiscal receipt the bridge printed, appended and pushed to the disk once the printer
// reported the receipt closed, and never rewritten. UTF-8, comma-separated (fields
// quoted where they need it), a header line first, CR LF line ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "bridge/core/platform.h"
#include "bridge/core/receipt_journal.h"

namespace kestrell {

inline constexpr const char* kLedgerFileName = "receipts.csv";

struct LedgerEntry {
  LocalTime closedAt;    // the PC's local time at the close
  std::string fileName;  // the sales file, code page 1251
  ReceiptKind kind = ReceiptKind::Sale;
  std::string unp;                       // empty: none
  std::int64_t fiscalReceiptNumber = 0;  // 0: not known
  ReceiptAmounts amounts;
  std::string memorySerial;  // of the printer's fiscal memory
};

// The header line and an entry's line, each with its line end.
std::string LedgerHeader();
std::string LedgerLine(const LedgerEntry& entry);

// The ledger file's length in bytes; 0 when it does not exist.
std::uint64_t LedgerLength(const std::filesystem::path& ledger);
// Appends the entry's line (after the header, when the file is new or empty) and
// pushes it to the disk; BridgeError when that fails.
void AppendToLedger(const std::filesystem::path& ledger, const LedgerEntry& entry);

// The ledger line of the fiscal receipt whose closing step `close` journaled, unless
// written: the ledger grown since the close has it; a record without the ledger's
// length was begun before the ledger was kept. The record's file name is its source.
void AppendLedgerLineOnce(const std::filesystem::path& ledger, const JournalRecord& close,
                          const LocalTime& closedAt, const std::string& memorySerial);

}  // namespace kestrell
