// The wire trace: every frame sent to and received from a printer, one line each,
// with the link's retries, NAKs, SYN waits and time-outs, for support.
//
// A line: local time to the millisecond, the port, a direction mark and the rest.
//   ">"  a request frame: its bytes in hex, then "|" and its readable form;
//   "<"  a reply frame (or what came of one), the same way;
//   "!"  an event of the link (NAK, SYN wait, time-out, retry, connection).
// The operator password of an open-fiscal-receipt request is masked with '*',
// in the hex as well as in the text. The file is rolled over into FILE.1 when it
// reaches its size limit, so the two together stay within twice that limit.
//
// Off unless a trace is set up: a port without a trace pays one pointer test per
// event.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace tallerin {

class WireTrace {
 public:
  static constexpr uint64_t kDefaultLimitBytes = 4u * 1024u * 1024u;

  // Appends to `path`; null when the file cannot be opened.
  static std::shared_ptr<WireTrace> Open(const std::string& path,
                                         uint64_t limitBytes = kDefaultLimitBytes);
  ~WireTrace();
  WireTrace(const WireTrace&) = delete;
  WireTrace& operator=(const WireTrace&) = delete;

  void Request(const std::string& port, const uint8_t* frame, int length);
  void Reply(const std::string& port, const uint8_t* bytes, int length, bool valid);
  void Event(const std::string& port, const std::string& text);

  // The trace of every port the process opens from now on; null: off.
  static void SetForProcess(std::shared_ptr<WireTrace> trace);
  static std::shared_ptr<WireTrace> ForProcess();

 private:
  WireTrace(std::string path, std::FILE* file, uint64_t size, uint64_t limit);
  void WriteLine(const std::string& port, char direction, const std::string& rest);

  std::mutex lock_;
  const std::string path_;
  std::FILE* file_;
  uint64_t size_;
  const uint64_t limit_;
};

// Runs `write` on the trace unless it is off. A line that cannot be made for want
// of memory is left out: tracing never fails the link.
template <typename Write>
void TraceSafely(WireTrace* trace, Write&& write) noexcept {
  if (trace == nullptr) return;
  try {
    write(*trace);
  } catch (const std::bad_alloc&) {
  }
}

// The readable form of a frame (for the trace and its tests): command, sequence,
// data as text, and for a reply its status bytes.
std::string DescribeRequest(const uint8_t* frame, int length);
std::string DescribeReply(const uint8_t* frame, int length);
// A copy of a request frame with the operator password of an open-fiscal-receipt
// request replaced by '*'.
std::string MaskedRequest(const uint8_t* frame, int length);

}  // namespace tallerin
