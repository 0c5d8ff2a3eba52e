#include "bridge/core/receipt_journal.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <tuple>

#include "bridge/core/file_system.h"
#include "bridge/core/bridge_texts.h"
#include "bridge/core/platform.h"

namespace kestrell {

namespace fs = std::filesystem;

namespace {

// R1: the records of a version without UNPs and the ledger; they still load.
constexpr char kRecordMark[] = "R2";
constexpr char kFirstRecordMark[] = "R1";
constexpr std::size_t kFirstRecordFields = 12;
constexpr std::size_t kRecordFields = 19;
constexpr char kNoLedgerLength[] = "-";
constexpr char kHexDigits[] = "0123456789abcdef";

std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string Hex(std::uint64_t value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    text[static_cast<std::size_t>(i)] = kHexDigits[value & 15];
  return text;
}

// File names are written as hex so that no byte of a name can break a record.
std::string HexBytes(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 15];
  }
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> BytesFromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexValue(hex[i]);
    const int low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

template <typename Number>
bool ReadNumber(std::string_view text, Number& value, int base = 10) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> SplitBlanks(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) {
      fields.push_back(text.substr(start));
      break;
    }
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

}  // namespace

bool StepPosition::operator<(const StepPosition& other) const {
  return std::make_tuple(static_cast<int>(phase), line, sub) <
         std::make_tuple(static_cast<int>(other.phase), other.line, other.sub);
}

bool StepPosition::operator==(const StepPosition& other) const {
  return phase == other.phase && line == other.line && sub == other.sub;
}

std::uint64_t ContentHash(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string EncodeJournalRecord(const JournalRecord& record) {
  const std::string payload =
      std::string(kRecordMark) + " " + std::to_string(static_cast<int>(record.step.phase)) + " " +
      std::to_string(record.step.line) + " " + std::to_string(record.step.sub) + " " +
      (record.previousTaken ? "1" : "0") + " " + std::to_string(record.items) + " " +
      std::to_string(record.paidTimes100) + " " + Hex(record.contentHash, 16) + " " +
      std::to_string(record.contentLength) + " " + Hex(record.writtenHash, 16) + " " +
      std::to_string(record.writtenLength) + " " + HexBytes(record.fileName) + " " +
      (record.kind == ReceiptKind::Reversal ? "R" : "S") + " " + HexBytes(record.unp) + " " +
      std::to_string(record.fiscalReceiptNumber) + " " +
      std::to_string(record.amounts.totalTimes100) + " " +
      std::to_string(record.amounts.cashTimes100) + " " +
      std::to_string(record.amounts.creditTimes100) + " " +
      (record.ledgerLength ? std::to_string(*record.ledgerLength) : kNoLedgerLength);
  return Hex(Crc32(payload), 8) + " " + payload + "\n";
}

std::optional<JournalRecord> DecodeJournalRecord(std::string_view line) {
  if (line.size() < 10 || line[8] != ' ') return std::nullopt;
  std::uint32_t crc = 0;
  if (!ReadNumber(line.substr(0, 8), crc, 16)) return std::nullopt;
  const std::string_view payload = line.substr(9);
  if (Crc32(payload) != crc) return std::nullopt;
  const std::vector<std::string_view> fields = SplitBlanks(payload);
  const bool first = fields.size() == kFirstRecordFields && fields[0] == kFirstRecordMark;
  if (!first && (fields.size() != kRecordFields || fields[0] != kRecordMark)) return std::nullopt;
  JournalRecord record;
  int phase = 0;
  int previous = 0;
  if (!ReadNumber(fields[1], phase) || phase < 1 || phase > 4) return std::nullopt;
  record.step.phase = static_cast<FilePhase>(phase);
  if (!ReadNumber(fields[2], record.step.line) || !ReadNumber(fields[3], record.step.sub) ||
      !ReadNumber(fields[4], previous) || !ReadNumber(fields[5], record.items) ||
      !ReadNumber(fields[6], record.paidTimes100) ||
      !ReadNumber(fields[7], record.contentHash, 16) ||
      !ReadNumber(fields[8], record.contentLength) ||
      !ReadNumber(fields[9], record.writtenHash, 16) ||
      !ReadNumber(fields[10], record.writtenLength)) {
    return std::nullopt;
  }
  record.previousTaken = previous != 0;
  const auto name = BytesFromHex(fields[11]);
  if (!name || name->empty()) return std::nullopt;
  record.fileName = *name;
  if (first) return record;
  const auto unp = BytesFromHex(fields[13]);
  if ((fields[12] != "S" && fields[12] != "R") || !unp ||
      !ReadNumber(fields[14], record.fiscalReceiptNumber) ||
      !ReadNumber(fields[15], record.amounts.totalTimes100) ||
      !ReadNumber(fields[16], record.amounts.cashTimes100) ||
      !ReadNumber(fields[17], record.amounts.creditTimes100)) {
    return std::nullopt;
  }
  record.kind = fields[12] == "R" ? ReceiptKind::Reversal : ReceiptKind::Sale;
  record.unp = *unp;
  if (fields[18] != kNoLedgerLength) {
    std::uint64_t length = 0;
    if (!ReadNumber(fields[18], length)) return std::nullopt;
    record.ledgerLength = length;
  }
  return record;
}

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
  if (!fs::exists(file_, error)) return JournalState{};
  RealFileOps files;
  try {
    return ParseJournal(files.ReadWholeFile(file_));
  } catch (const BridgeError& failure) {
    throw JournalError(text::JournalUnusable(TextFromPath(file_), failure.what()));
  }
}

void ReceiptJournal::Append(const JournalRecord& record) {
  const int error = AppendDurably(file_, EncodeJournalRecord(record));
  if (error != 0) {
    throw JournalError(text::JournalUnusable(TextFromPath(file_), SystemErrorText(error)));
  }
}

void ReceiptJournal::Clear() {
  errno = 0;
  std::FILE* file = OpenForWriting(file_);
  if (file == nullptr) {
    throw JournalError(text::JournalUnusable(TextFromPath(file_), SystemErrorText(errno)));
  }
  const bool synced = SyncToDisk(file);
  const int syncError = errno;
  const bool closed = std::fclose(file) == 0;
  if (!synced || !closed) {
    throw JournalError(text::JournalUnusable(TextFromPath(file_), SystemErrorText(syncError)));
  }
}

}  // namespace kestrell
