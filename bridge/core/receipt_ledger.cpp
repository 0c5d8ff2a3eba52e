/*
 * Turns closed fiscal receipts into CSV lines of the ledger and appends them durably, writing the
 * header first whenever the file is missing or empty. AppendLedgerLineOnce compares the ledger's
 * current length with the length the journal recorded at the receipt's closing step. That way a
 * line is appended at most once, even when the same close is handled again later.
 */
#include "bridge/core/receipt_ledger.h"

#include <system_error>
#include <vector>

#include "bridge/core/bridge_texts.h"
#include "bridge/core/file_system.h"
#include "bridge/core/two_digits.h"
#include "common/text_codec.h"

namespace kestrell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLineEnd = "\r\n";

// A field as CSV takes it: quoted, with its quotes doubled, when it holds a comma, a
// quote or a line break.
std::string CsvField(const std::string& utf8) {
  // A field without a comma, quote or line break goes out as it is; otherwise say "a" becomes "say
  // ""a""", wrapped in quotes.
  if (utf8.find_first_of(",\"\r\n") == std::string::npos) return utf8;
  std::string quoted = "\"";
  for (const char c : utf8) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

std::string CsvLine(const std::vector<std::string>& fields) {
  std::string line;
  for (const std::string& field : fields) {
    if (!line.empty()) line += ',';
    line += CsvField(field);
  }
  return line + kLineEnd;
}

std::string Amount(std::int64_t times100) {
  // Works on the magnitude so that the sign is written once: -1205 gives "-12.05", and 5 gives
  // "0.05".
  const std::int64_t magnitude = times100 < 0 ? -times100 : times100;
  return (times100 < 0 ? "-" : "") + std::to_string(magnitude / 100) + "." +
         TwoDigits(static_cast<int>(magnitude % 100));
}

// "2026-12-08T10:15:30"
std::string IsoLocalTime(const LocalTime& time) {
  return std::to_string(time.year) + "-" + TwoDigits(time.month) + "-" + TwoDigits(time.day) + "T" +
         TwoDigits(time.hour) + ":" + TwoDigits(time.minute) + ":" + TwoDigits(time.second);
}

}  // namespace

std::string LedgerHeader() {
  return CsvLine(
      {"closed", "file", "kind", "unp", "fiscal_receipt", "total", "cash", "credit", "fm_serial"});
}

std::string LedgerLine(const LedgerEntry& entry) {
  return CsvLine({IsoLocalTime(entry.closedAt), tallerin::Utf8FromCp1251(entry.fileName),
                  entry.kind == ReceiptKind::Reversal ? "reversal" : "sale", entry.unp,
                  entry.fiscalReceiptNumber > 0 ? std::to_string(entry.fiscalReceiptNumber) : "",
                  Amount(entry.amounts.totalTimes100), Amount(entry.amounts.cashTimes100),
                  Amount(entry.amounts.creditTimes100), entry.memorySerial});
}

std::uint64_t LedgerLength(const fs::path& ledger) {
  std::error_code error;
  const std::uintmax_t length = fs::file_size(ledger, error);
  // Any failure, not only a missing file, counts as length 0, so the next append also writes the
  // header.
  return error ? 0 : static_cast<std::uint64_t>(length);
}

void AppendToLedger(const fs::path& ledger, const LedgerEntry& entry) {
  const std::string line = LedgerLine(entry);
  const int error = AppendDurably(ledger, LedgerLength(ledger) == 0 ? LedgerHeader() + line : line);
  if (error != 0)
    throw BridgeError(text::LedgerUnusable(TextFromPath(ledger), SystemErrorText(error)));
}

void AppendLedgerLineOnce(const std::filesystem::path& ledger, const JournalRecord& close,
                          const LocalTime& closedAt, const std::string& memorySerial) {
  // A record without a ledger length appends nothing. Otherwise a ledger that has grown past the
  // recorded length is taken to hold the line already: recorded 500 and now 500 appends, while now
  // 560 skips.
  if (!close.ledgerLength || LedgerLength(ledger) != *close.ledgerLength) return;
  AppendToLedger(ledger, LedgerEntry{closedAt, close.fileName, close.kind, close.unp,
                                     close.fiscalReceiptNumber, close.amounts, memorySerial});
}

}  // namespace kestrell
