/*
 * Keeps the receipt journal as one sealed text line per record, with blank-separated fields, and
 * reads it back as the history of the latest job. EncodeJournalRecord and DecodeJournalRecord
 * convert single records, and ParseJournal rebuilds the state from the whole file. ReceiptJournal
 * loads the file, appends one record durably at a time, and clears it by opening it for writing
 * and syncing it. Every read or write failure becomes JournalError carrying the file's name and
 * the reason.
 */
#include "bridge/core/receipt_journal.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <tuple>

#include "bridge/core/checked_line.h"
#include "bridge/core/file_system.h"
#include "bridge/core/bridge_texts.h"
#include "bridge/core/platform.h"

namespace kestrell {

namespace fs = std::filesystem;

namespace {

// R1: the records of a version without UNPs and the ledger, R2: of one without the
// receipt's sum; they still load.
constexpr char kRecordMark[] = "R3";
constexpr char kSecondRecordMark[] = "R2";
constexpr char kFirstRecordMark[] = "R1";
// R2 is R3 without its final sum field and R1 is R3's first twelve fields, so one decoder reads
// all three by stopping early.
constexpr std::size_t kFirstRecordFields = 12;
constexpr std::size_t kSecondRecordFields = 19;
constexpr std::size_t kRecordFields = 20;
// Written in the ledger length's place when the record has none.
constexpr char kNoLedgerLength[] = "-";

}  // namespace

// Orders by phase, then line, then sub: within one phase, (3, 1) comes after (3, 0) and before (4,
// 0).
bool StepPosition::operator<(const StepPosition& other) const {
  return std::make_tuple(static_cast<int>(phase), line, sub) <
         std::make_tuple(static_cast<int>(other.phase), other.line, other.sub);
}

bool StepPosition::operator==(const StepPosition& other) const {
  return phase == other.phase && line == other.line && sub == other.sub;
}

// Starts from a fixed 64-bit value; for each byte, xors it in and multiplies by a fixed constant,
// wrapping modulo 2^64. Every byte and its order count. Hashes stored in the journal are compared
// with this one on resume, so changing the constants would make every saved job refuse to resume.
std::uint64_t ContentHash(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The file name and UNP pass through HexBytes and come back through BytesFromHex. The sum is the
// last field, so an R2 line reads as this layout without it.
std::string EncodeJournalRecord(const JournalRecord& record) {
  const std::string payload =
      std::string(kRecordMark) + " " + std::to_string(static_cast<int>(record.step.phase)) + " " +
      std::to_string(record.step.line) + " " + std::to_string(record.step.sub) + " " +
      (record.previousTaken ? "1" : "0") + " " + std::to_string(record.items) + " " +
      std::to_string(record.paidTimes100) + " " + HexNumber(record.contentHash, 16) + " " +
      std::to_string(record.contentLength) + " " + HexNumber(record.writtenHash, 16) + " " +
      std::to_string(record.writtenLength) + " " + HexBytes(record.fileName) + " " +
      (record.kind == ReceiptKind::Reversal ? "R" : "S") + " " + HexBytes(record.unp) + " " +
      std::to_string(record.fiscalReceiptNumber) + " " +
      std::to_string(record.amounts.totalTimes100) + " " +
      std::to_string(record.amounts.cashTimes100) + " " +
      std::to_string(record.amounts.creditTimes100) + " " +
      (record.ledgerLength ? std::to_string(*record.ledgerLength) : kNoLedgerLength) + " " +
      std::to_string(record.sumTimes100);
  return SealLine(payload);
}

// The mark must agree with the field count, so a line whose layout and length disagree is rejected
// rather than misread.
std::optional<JournalRecord> DecodeJournalRecord(std::string_view line) {
  const std::optional<std::string_view> payload = UnsealLine(line);
  if (!payload) return std::nullopt;
  const std::vector<std::string_view> fields = SplitBlankFields(*payload);
  const bool first = fields.size() == kFirstRecordFields && fields[0] == kFirstRecordMark;
  const bool second = fields.size() == kSecondRecordFields && fields[0] == kSecondRecordMark;
  if (!first && !second && (fields.size() != kRecordFields || fields[0] != kRecordMark))
    return std::nullopt;
  JournalRecord record;
  int phase = 0;
  int previous = 0;
  // Only 1 to 4 are accepted before the cast to FilePhase.
  if (!ReadWholeNumber(fields[1], phase) || phase < 1 || phase > 4) return std::nullopt;
  record.step.phase = static_cast<FilePhase>(phase);
  if (!ReadWholeNumber(fields[2], record.step.line) ||
      !ReadWholeNumber(fields[3], record.step.sub) || !ReadWholeNumber(fields[4], previous) ||
      !ReadWholeNumber(fields[5], record.items) ||
      !ReadWholeNumber(fields[6], record.paidTimes100) ||
      !ReadWholeNumber(fields[7], record.contentHash, 16) ||
      !ReadWholeNumber(fields[8], record.contentLength) ||
      !ReadWholeNumber(fields[9], record.writtenHash, 16) ||
      !ReadWholeNumber(fields[10], record.writtenLength)) {
    return std::nullopt;
  }
  record.previousTaken = previous != 0;
  const auto name = BytesFromHex(fields[11]);
  // An empty name is rejected, since the engine matches jobs by name.
  if (!name || name->empty()) return std::nullopt;
  record.fileName = *name;
  // An R1 record keeps the default kind, an empty UNP, zero amounts and no ledger length.
  if (first) return record;
  const auto unp = BytesFromHex(fields[13]);
  if ((fields[12] != "S" && fields[12] != "R") || !unp ||
      !ReadWholeNumber(fields[14], record.fiscalReceiptNumber) ||
      !ReadWholeNumber(fields[15], record.amounts.totalTimes100) ||
      !ReadWholeNumber(fields[16], record.amounts.cashTimes100) ||
      !ReadWholeNumber(fields[17], record.amounts.creditTimes100)) {
    return std::nullopt;
  }
  record.kind = fields[12] == "R" ? ReceiptKind::Reversal : ReceiptKind::Sale;
  record.unp = *unp;
  if (fields[18] != kNoLedgerLength) {
    std::uint64_t length = 0;
    if (!ReadWholeNumber(fields[18], length)) return std::nullopt;
    record.ledgerLength = length;
  }
  // An R2 record leaves sumTimes100 at 0.
  if (!second && !ReadWholeNumber(fields[19], record.sumTimes100)) return std::nullopt;
  return record;
}

// Reads records in order until a line lacks its newline or fails to decode; later lines are
// ignored. Example: records of A, A, then B leave only B's record; an A record followed by a
// damaged line leaves that one A record.
JournalState ParseJournal(std::string_view text) {
  JournalState state;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;  // a record cut short by a crash
    const auto record = DecodeJournalRecord(text.substr(start, end - start));
    if (!record) break;
    // A record of another file starts that file's history afresh.
    if (state.Active() && (record->fileName != state.Last().fileName ||
                           record->contentHash != state.Last().contentHash)) {
      state.records.clear();
    }
    state.records.push_back(*record);
    start = end + 1;
  }
  return state;
}

JournalState ReceiptJournal::Load() {
  std::error_code error;
  // exists with an error code returns false when it cannot tell, so that case also reads as an
  // empty journal.
  if (!fs::exists(file_, error)) return JournalState{};
  RealFileOps files;
  try {
    return ParseJournal(files.ReadWholeFile(file_));
  } catch (const BridgeError& failure) {
    throw JournalError(text::JournalUnusable(TextFromPath(file_), failure.what()));
  }
}

void ReceiptJournal::Append(const JournalRecord& record) {
  // AppendDurably returns 0 on success, otherwise a system error number for the message.
  const int error = AppendDurably(file_, EncodeJournalRecord(record));
  if (error != 0) {
    throw JournalError(text::JournalUnusable(TextFromPath(file_), SystemErrorText(error)));
  }
}

void ReceiptJournal::Clear() {
  // errno is cleared so the message reports this open's failure, not an older one.
  errno = 0;
  std::FILE* file = OpenForWriting(file_);
  if (file == nullptr) {
    throw JournalError(text::JournalUnusable(TextFromPath(file_), SystemErrorText(errno)));
  }
  const bool synced = SyncToDisk(file);
  // Copied before fclose, which may set errno again.
  const int syncError = errno;
  const bool closed = std::fclose(file) == 0;
  if (!synced || !closed) {
    throw JournalError(text::JournalUnusable(TextFromPath(file_), SystemErrorText(syncError)));
  }
}

}  // namespace kestrell
