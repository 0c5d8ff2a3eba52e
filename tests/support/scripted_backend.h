// A serial backend on virtual time: the tests script what the printer sends back
// after each write, and reads keep their limits without real sleeping. It records
// the limits of each read and write, and allocates nothing while a transaction runs.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>

#include "server/link/serial_port.h"

namespace testing_support {

class ScriptedBackend final : public tallerin::SerialBackend {
 public:
  static constexpr std::size_t kMaxInput = 8192;
  static constexpr std::size_t kMaxWrites = 64;
  static constexpr std::size_t kMaxWritten = 16384;

  // Called after each successful write with the bytes written.
  using Peer = std::function<void(ScriptedBackend&, const uint8_t* bytes, int count)>;

  int64_t now = 0;  // virtual milliseconds
  static constexpr std::size_t kMaxReads = 1024;

  int failReadCall = -1;   // this read call (from 0) fails
  int failWriteCall = -1;  // this write call (from 0) fails
  int openError = 0;       // the system's error for Open; 0: it opens
  // The failure of each call of these steps; success when none.
  tallerin::PortResult purgeResult, clearErrorsResult, clearBreakResult, flushResult;
  int reads = 0, writes = 0, purges = 0, flushes = 0, clearErrors = 0, clearBreaks = 0;
  std::array<tallerin::ReadLimits, kMaxReads> readLimits{};    // per read call
  std::array<tallerin::WriteLimit, kMaxWrites> writeLimits{};  // per write call
  bool closed = false;
  Peer peer;

  // Bytes arriving `delayMs` after now.
  void DeliverRaw(const uint8_t* bytes, std::size_t count, int64_t delayMs = 0, int64_t gapMs = 0) {
    int64_t at = now + delayMs;
    for (std::size_t i = 0; i < count && inputEnd_ < kMaxInput; ++i, at += gapMs)
      input_[inputEnd_++] = Timed{at, bytes[i]};
  }
  template <typename Container>
  void Deliver(const Container& bytes, int64_t delayMs = 0, int64_t gapMs = 0) {
    DeliverRaw(bytes.data(), bytes.size(), delayMs, gapMs);
  }

  // The bytes of write call i.
  std::vector<uint8_t> Written(std::size_t i) const {
    const std::size_t from = writeStart_[i];
    const std::size_t to = i + 1 < std::size_t(writes) ? writeStart_[i + 1] : writtenEnd_;
    return std::vector<uint8_t>(written_.begin() + long(from), written_.begin() + long(to));
  }
  std::size_t Pending() const { return inputEnd_ - inputNext_; }

  tallerin::PortResult Open(const std::string&, uint32_t) override {
    closed = false;
    return openError == 0 ? tallerin::PortResult::Done()
                          : tallerin::PortResult::Failed(tallerin::PortStep::kOpen, openError);
  }
  void Close() override { closed = true; }
  tallerin::PortResult ClearErrors() override {
    ++clearErrors;
    return clearErrorsResult;
  }
  tallerin::PortResult ClearBreak() override {
    ++clearBreaks;
    return clearBreakResult;
  }
  tallerin::PortResult Purge() override {
    ++purges;
    while (inputNext_ < inputEnd_ && input_[inputNext_].at <= now) ++inputNext_;
    return purgeResult;
  }
  tallerin::PortResult Flush() override {
    ++flushes;
    return flushResult;
  }

  tallerin::PortResult Write(const uint8_t* bytes, std::size_t count,
                             tallerin::WriteLimit limit) override {
    const int call = writes;
    if (call == failWriteCall) return tallerin::PortResult::Failed(tallerin::PortStep::kWrite, 5);
    if (std::size_t(call) < kMaxWrites) {
      writeStart_[std::size_t(call)] = writtenEnd_;
      writeLimits[std::size_t(call)] = limit;
    }
    ++writes;
    for (std::size_t i = 0; i < count && writtenEnd_ < kMaxWritten; ++i)
      written_[writtenEnd_++] = bytes[i];
    if (peer) peer(*this, bytes, int(count));
    return tallerin::PortResult::Done(count);
  }

  tallerin::PortResult Read(uint8_t* buffer, std::size_t count,
                            tallerin::ReadLimits limits) override {
    const int call = reads++;
    if (std::size_t(call) < kMaxReads) readLimits[std::size_t(call)] = limits;
    if (call == failReadCall) return tallerin::PortResult::Failed(tallerin::PortStep::kRead, 5);
    if (limits.endOnFirstByte) {
      if (inputNext_ < inputEnd_ && input_[inputNext_].at <= now + limits.totalMs) {
        now = std::max(now, input_[inputNext_].at);
        return tallerin::PortResult::Done(TakeArrived(buffer, count));
      }
      now += limits.totalMs;
      return tallerin::PortResult::Done(0);
    }
    const int64_t deadline = limits.totalMs ? now + limits.totalMs : INT64_MAX;
    int64_t lastByte = now;
    std::size_t got = 0;
    while (got < count) {
      int64_t limit = deadline;
      if (got > 0 && limits.byteGapMs) limit = std::min(limit, lastByte + limits.byteGapMs);
      if (inputNext_ >= inputEnd_ || input_[inputNext_].at > limit) {
        if (limit != INT64_MAX) now = std::max(now, limit);
        break;
      }
      now = std::max(now, input_[inputNext_].at);
      lastByte = now;
      buffer[got++] = input_[inputNext_++].byte;
    }
    return tallerin::PortResult::Done(got);
  }

 private:
  struct Timed {
    int64_t at;
    uint8_t byte;
  };
  std::size_t TakeArrived(uint8_t* buffer, std::size_t count) {
    std::size_t got = 0;
    while (got < count && inputNext_ < inputEnd_ && input_[inputNext_].at <= now)
      buffer[got++] = input_[inputNext_++].byte;
    return got;
  }

  std::array<Timed, kMaxInput> input_{};
  std::size_t inputNext_ = 0, inputEnd_ = 0;
  std::array<uint8_t, kMaxWritten> written_{};
  std::array<std::size_t, kMaxWrites> writeStart_{};
  std::size_t writtenEnd_ = 0;
};

}  // namespace testing_support
