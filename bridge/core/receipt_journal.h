// The receipt journal: a durable record, written before every command that can
// change what the printer has printed, of which sales file is being printed, which
// step of it is about to be sent, and what the printer had taken until then.
//
// After a crash, a lost line or a printer that stopped answering, the journal and
// the printer's own receipt counters together tell where the file stands, so that
// its receipt is finished exactly once instead of being printed again.
//
// The file is append-only; every record is one line with its own checksum, so a
// record torn by a crash is recognised and ignored (its step was never sent: the
// bridge sends a step only after its record reached the disk).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/core/printer.h"
#include "bridge/core/receipt_opening.h"

namespace kestrell {

// The journal could not be written or read; nothing may be sent for the file.
class JournalError : public BridgeError {
 public:
  using BridgeError::BridgeError;
};

// The phases of one sales file, in the order they run.
enum class FilePhase : int {
  Receipt = 1,    // the fiscal receipt: open, every line, close
  Lines = 2,      // lines run outside a receipt (command records)
  Nonfiscal = 3,  // the non-fiscal receipt of a file of text lines
  Complete = 4,   // everything is printed; marks, write-back and move remain
};

// Where a step stands inside its phase: the opening step, a line, the second
// total of a total line, the closing step. Steps compare in the order they run.
struct StepPosition {
  FilePhase phase = FilePhase::Receipt;
  int line = -1;  // -1: the phase's opening step; kClosingLine: its closing step
  int sub = 0;    // 0: the line's own command(s); 1: the second total of a T line

  static constexpr int kOpeningLine = -1;
  static constexpr int kClosingLine = 1 << 30;

  bool operator<(const StepPosition& other) const;
  bool operator==(const StepPosition& other) const;
};

// A fiscal receipt's sum and what was paid on it by kind, change taken off
// (on a reversal: paid out), ×100.
struct ReceiptAmounts {
  std::int64_t totalTimes100 = 0;
  std::int64_t cashTimes100 = 0;
  std::int64_t creditTimes100 = 0;
  bool operator==(const ReceiptAmounts& other) const {
    return totalTimes100 == other.totalTimes100 && cashTimes100 == other.cashTimes100 &&
           creditTimes100 == other.creditTimes100;
  }
};

struct JournalRecord {
  std::string fileName;           // code page 1251, inside the watched directory
  std::uint64_t contentHash = 0;  // of the part of the file being printed
  std::size_t contentLength = 0;  // that part's bytes, from the file's start
  StepPosition step;              // the step about to be sent
  bool previousTaken = false;     // the step of the record before this one was taken
  int items = 0;                  // the printer's item count before this step
  std::int64_t paidTimes100 = 0;  // the sum paid on the receipt before this step, ×100
  std::int64_t sumTimes100 = 0;   // the receipt's sum before this step, ×100 (kept for a
                                  // subtotal's discount or surcharge; 0 elsewhere)
  // Of a completed file whose write-back is about to be made: the marked part's hash
  // and length, which tell afterwards that it was made.
  std::uint64_t writtenHash = 0;
  std::size_t writtenLength = 0;
  // The file's fiscal receipt, fixed before its opening is sent: a sale or a reversal,
  // its UNP (empty: none), and its number from the opening's reply (0: not known yet).
  ReceiptKind kind = ReceiptKind::Sale;
  std::string unp;
  std::int64_t fiscalReceiptNumber = 0;
  // At the receipt's closing step: its amounts, and the ledger's length before its
  // line, which tells afterwards whether that line was written (none at the other
  // steps and in the records of a version without the ledger).
  ReceiptAmounts amounts;
  std::optional<std::uint64_t> ledgerLength;
};

// What the journal says about the one file in progress.
struct JournalState {
  std::vector<JournalRecord> records;  // of that file, oldest first; empty: no file
  bool Active() const { return !records.empty(); }
  const JournalRecord& Last() const { return records.back(); }
};

// 64-bit FNV-1a of a file's bytes: enough to tell the file that was being printed
// from a different one under the same name.
std::uint64_t ContentHash(std::string_view bytes);

// One record as a journal line (with its checksum and line end), and back.
std::string EncodeJournalRecord(const JournalRecord& record);
std::optional<JournalRecord> DecodeJournalRecord(std::string_view line);

// The records of a journal file's text: every whole record up to the first torn or
// damaged one.
JournalState ParseJournal(std::string_view text);

class ReceiptJournal {
 public:
  explicit ReceiptJournal(std::filesystem::path file) : file_(std::move(file)) {}
  virtual ~ReceiptJournal() = default;

  const std::filesystem::path& file() const { return file_; }

  // Throws JournalError when the file exists but cannot be read.
  virtual JournalState Load();
  // Appends the record and pushes it to the disk before returning; throws
  // JournalError when that fails.
  virtual void Append(const JournalRecord& record);
  // Forgets the file in progress (its receipt is finished and the file moved).
  virtual void Clear();

 private:
  std::filesystem::path file_;
};

}  // namespace kestrell
