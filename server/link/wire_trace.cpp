/*
 * Writes a text trace, one line per event, of the frames exchanged with the printer: each request
 * and reply as hex bytes plus a decoding of command, sequence, data and status, and free-text
 * events. One trace per process is kept in an atomically swapped shared_ptr, so a caller that has
 * loaded it keeps its file open while another is set. Each line is written under a mutex and
 * flushed at once, and the file rolls over to FILE.1 when a line would pass the size limit. The
 * password of an open-fiscal-receipt request is replaced by asterisks before any of its bytes is
 * written.
 */
#include "server/link/wire_trace.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <utility>

#include "server/link/command_codes.h"
#include "server/link/device_link.h"
#include "server/link/frame.h"
#include "common/text_codec.h"

namespace tallerin {
namespace {

constexpr int kRequestFrameOverhead = int(kRequestOverhead);  // the trace counts in int
constexpr int kReplyReadLength = 16;  // 01 LEN SEQ CMD ... 04 status(6) 05 checksum(4)

std::shared_ptr<WireTrace> gProcessTrace;

const char kHexDigits[] = "0123456789ABCDEF";

// High nibble first, e.g. 0x3C gives "3C".
void AppendHexByte(std::string& out, uint8_t b) {
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0x0F];
}

std::string Hex(const uint8_t* bytes, int length) {
  std::string out;
  // Two digits and a space per byte.
  out.reserve(std::size_t(length) * 3);
  for (int i = 0; i < length; ++i) {
    if (i > 0) out += ' ';
    AppendHexByte(out, bytes[i]);
  }
  return out;
}

// Data in the printer's text as UTF-8, control bytes escaped.
std::string DataText(const uint8_t* data, int length) {
  std::string out = "\"";
  for (int i = 0; i < length; ++i) {
    uint8_t b = data[i];
    if (b >= 0x80) {
      // Bytes from 0x80 up go through ConvertDeviceText, are then read as code page 1251 and
      // written as UTF-8.
      ConvertDeviceText(&b, 1);
      out += Utf8FromCp1251(std::string(1, char(b)));
    } else if (b == '\t') {
      out += "\\t";
    } else if (b == '"' || b == '\\') {
      out += '\\';
      out += char(b);
    } else if (b >= 0x20 && b < 0x7F) {
      out += char(b);
    } else {
      // Any other control byte, and 0x7F, becomes \xNN, e.g. a line feed gives \x0A.
      out += "\\x";
      AppendHexByte(out, b);
    }
  }
  return out + "\"";
}

std::string Header(uint8_t command, uint8_t sequence) {
  std::string out = "cmd 0x";
  AppendHexByte(out, command);
  out += " seq 0x";
  AppendHexByte(out, sequence);
  return out;
}

// Where the password of an open-fiscal-receipt request lies: between the first
// and the second comma of its data ("operator,password,...").
bool PasswordSpan(const uint8_t* frame, int length, int& from, int& to) {
  if (length < kRequestFrameOverhead || frame[0] != kFrameStart ||
      frame[3] != command_code::kOpenFiscalReceipt)
    return false;
  // Data starts at byte 4; its length is the length byte less kRequestLengthBase, capped by the
  // bytes actually given.
  const int dataEnd =
      4 + std::min(int(frame[1]) - kRequestLengthBase, length - kRequestFrameOverhead);
  from = 4;
  while (from < dataEnd && frame[from] != ',') ++from;
  if (from >= dataEnd) return false;
  // The password starts just after the first comma: for data "1,0000,1" from and to end around
  // "0000". With no second comma it runs to the data's end; an empty one gives false and nothing
  // is masked.
  to = ++from;
  while (to < dataEnd && frame[to] != ',') ++to;
  return to > from;
}

}  // namespace

std::string MaskedRequest(const uint8_t* frame, int length) {
  std::string copy(reinterpret_cast<const char*>(frame), std::size_t(length));
  int from = 0, to = 0;
  if (PasswordSpan(frame, length, from, to))
    copy.replace(std::size_t(from), std::size_t(to - from), std::size_t(to - from), '*');
  return copy;
}

std::string DescribeRequest(const uint8_t* frame, int length) {
  // The length byte must fit within the given bytes, or the frame is not decoded.
  if (length < kRequestFrameOverhead || frame[0] != kFrameStart || frame[1] < kRequestLengthBase ||
      int(frame[1]) - kRequestLengthBase + kRequestFrameOverhead > length)
    return "not a request frame";
  return Header(frame[3], frame[2]) + " data " +
         DataText(frame + 4, int(frame[1]) - kRequestLengthBase);
}

std::string DescribeReply(const uint8_t* frame, int length) {
  if (length < kReplyReadLength || frame[0] != kFrameStart || frame[1] < kReplyLengthBase ||
      int(frame[1]) - kReplyLengthBase + kReplyReadLength > length)
    return "incomplete frame";
  // n is the data length; the status follows the separator byte after the data, so it starts at 5
  // + n.
  const int n = int(frame[1]) - kReplyLengthBase;
  std::string out = Header(frame[3], frame[2]) + " data " + DataText(frame + 4, n) + " status";
  for (int i = 0; i < int(kStatusBytes); ++i) {
    out += ' ';
    AppendHexByte(out, frame[5 + n + i]);
  }
  return out;
}

std::shared_ptr<WireTrace> WireTrace::Open(const std::string& path, uint64_t limitBytes) {
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return nullptr;
  std::fseek(file, 0, SEEK_END);
  // Opened for appending, the file's existing size seeds size_, so the rollover counts what
  // earlier runs wrote.
  const long size = std::ftell(file);
  return std::shared_ptr<WireTrace>(
      new WireTrace(path, file, size < 0 ? 0 : uint64_t(size), limitBytes));
}

WireTrace::WireTrace(std::string path, std::FILE* file, uint64_t size, uint64_t limit)
    : path_(std::move(path)), file_(file), size_(size), limit_(limit) {}

WireTrace::~WireTrace() {
  if (file_ != nullptr) std::fclose(file_);
}

void WireTrace::SetForProcess(std::shared_ptr<WireTrace> trace) {
  // Atomic store and load let one thread replace the trace while others still write to the one
  // they loaded; the old file is closed when its last holder lets go.
  std::atomic_store(&gProcessTrace, std::move(trace));
}

std::shared_ptr<WireTrace> WireTrace::ForProcess() { return std::atomic_load(&gProcessTrace); }

void WireTrace::Request(const std::string& port, const uint8_t* frame, int length) {
  const std::string masked = MaskedRequest(frame, length);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(masked.data());
  // Both the hex and the decoding are built from the masked copy, never from the frame itself.
  WriteLine(port, '>', Hex(bytes, length) + " | " + DescribeRequest(bytes, length));
}

void WireTrace::Reply(const std::string& port, const uint8_t* bytes, int length, bool valid) {
  WriteLine(
      port, '<',
      Hex(bytes, length) + " | " +
          (valid ? DescribeReply(bytes, length) : "bad frame: " + DescribeReply(bytes, length)));
}

void WireTrace::Event(const std::string& port, const std::string& text) {
  WriteLine(port, '!', text);
}

void WireTrace::WriteLine(const std::string& port, char direction, const std::string& rest) {
  using namespace std::chrono;
  const system_clock::time_point now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  // The milliseconds come from the same instant as the seconds, e.g. 12345678 ms since the epoch
  // gives ".678".
  const int ms = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);

  std::lock_guard<std::mutex> hold(lock_);
  if (file_ == nullptr) return;
  char stamp[32] = {};
  // If localtime gives null the stamp stays empty and the line still gets its milliseconds.
  if (const std::tm* local = std::localtime(&seconds))
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", local);
  char millis[8];
  std::snprintf(millis, sizeof(millis), ".%03d", ms);
  const std::string line =
      std::string(stamp) + millis + ' ' + port + ' ' + direction + ' ' + rest + '\n';
  // Rolls over only when the file already holds something: with a limit of 1000, size 990 and a
  // 20-byte line, it rolls; a 2000-byte line into an empty file is still written.
  if (size_ > 0 && size_ + line.size() > limit_) {
    // Roll over: the full file becomes FILE.1, replacing the one before.
    std::fclose(file_);
    const std::string older = path_ + ".1";
    std::remove(older.c_str());
    std::rename(path_.c_str(), older.c_str());
    // If the file cannot be made again, file_ stays null and each later line returns at the check
    // above.
    file_ = std::fopen(path_.c_str(), "wb");
    size_ = 0;
    if (file_ == nullptr) return;
  }
  std::fwrite(line.data(), 1, line.size(), file_);
  // Flushed per line, so the file is complete up to the last event written.
  std::fflush(file_);
  size_ += line.size();
}

}  // namespace tallerin
