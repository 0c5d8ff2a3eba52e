// A serial backend on virtual time: the tests script what the printer sends back
// after each write, and reads keep the Win32 time-out rules without real sleeping.
// It allocates nothing while a transaction runs.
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

  int64_t now = 0;         // virtual milliseconds
  int failReadCall = -1;   // this read call (from 0) fails
  int failWriteCall = -1;  // this write call (from 0) fails
  int openError = 0;
  int reads = 0, writes = 0, timeoutSets = 0, purges = 0, flushes = 0, clearBreaks = 0;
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

  int Open(const std::string&, uint32_t, tallerin::CommTimeouts& timeouts) override {
    timeouts = tallerin::CommTimeouts{};
    closed = false;
    return openError;
  }
  void Close() override { closed = true; }
  bool SetTimeouts(const tallerin::CommTimeouts& t) override {
    timeouts_ = t;
    ++timeoutSets;
    return true;
  }
  void ClearErrors() override {}
  void ClearBreak() override { ++clearBreaks; }
  void Purge() override {
    ++purges;
    while (inputNext_ < inputEnd_ && input_[inputNext_].at <= now) ++inputNext_;
  }
  void Flush() override { ++flushes; }

  int Write(const uint8_t* bytes, int count) override {
    const int call = writes;
    if (call == failWriteCall) return -1;
    if (std::size_t(call) < kMaxWrites) writeStart_[std::size_t(call)] = writtenEnd_;
    ++writes;
    for (int i = 0; i < count && writtenEnd_ < kMaxWritten; ++i) written_[writtenEnd_++] = bytes[i];
    if (peer) peer(*this, bytes, count);
    return count;
  }

  int Read(uint8_t* buffer, int count) override {
    const int call = reads++;
    if (call == failReadCall) return -1;
    const tallerin::ReadPlan plan = tallerin::PlanRead(timeouts_, uint32_t(count));
    int got = 0;
    if (plan.returnAtOnce) return TakeArrived(buffer, count);
    if (plan.returnOnFirstByte) {
      if (inputNext_ < inputEnd_ && input_[inputNext_].at <= now + plan.totalMs) {
        now = std::max(now, input_[inputNext_].at);
        return TakeArrived(buffer, count);
      }
      now += plan.totalMs;
      return 0;
    }
    const int64_t deadline = plan.totalMs ? now + plan.totalMs : INT64_MAX;
    int64_t lastByte = now;
    while (got < count) {
      int64_t limit = deadline;
      if (got > 0 && plan.intervalMs) limit = std::min(limit, lastByte + plan.intervalMs);
      if (inputNext_ >= inputEnd_ || input_[inputNext_].at > limit) {
        if (limit != INT64_MAX) now = std::max(now, limit);
        break;
      }
      now = std::max(now, input_[inputNext_].at);
      lastByte = now;
      buffer[got++] = input_[inputNext_++].byte;
    }
    return got;
  }

 private:
  struct Timed {
    int64_t at;
    uint8_t byte;
  };
  int TakeArrived(uint8_t* buffer, int count) {
    int got = 0;
    while (got < count && inputNext_ < inputEnd_ && input_[inputNext_].at <= now)
      buffer[got++] = input_[inputNext_++].byte;
    return got;
  }

  tallerin::CommTimeouts timeouts_;
  std::array<Timed, kMaxInput> input_{};
  std::size_t inputNext_ = 0, inputEnd_ = 0;
  std::array<uint8_t, kMaxWritten> written_{};
  std::array<std::size_t, kMaxWrites> writeStart_{};
  std::size_t writtenEnd_ = 0;
};

}  // namespace testing_support
