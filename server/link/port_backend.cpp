/*
 * Turns the outcome of a port call into text for traces. It also works out how long a backend that
 * waits for bytes itself may still block within its read or write limits.
 */
#include "server/link/port_backend.h"

#include <algorithm>
#include <chrono>

namespace tallerin {
namespace {

const char* StepName(PortStep step) {
  switch (step) {
    case PortStep::kNone:
      return "none";
    case PortStep::kOpen:
      return "open";
    case PortStep::kConfigure:
      return "line settings";
    case PortStep::kConnect:
      return "connect";
    case PortStep::kTimeouts:
      return "time-outs";
    case PortStep::kRead:
      return "read";
    case PortStep::kWrite:
      return "write";
    case PortStep::kPurge:
      return "purge";
    case PortStep::kFlush:
      return "flush";
    case PortStep::kClearErrors:
      return "clear errors";
    case PortStep::kClearBreak:
      return "clear break";
  }
  // Reached only for a value outside the enumerators.
  return "unknown step";
}

}  // namespace

int64_t SteadyNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t ReadWaitLeftMs(const ReadLimits& limits, int64_t startMs, int64_t lastByteMs, bool anyByte,
                       int64_t nowMs) {
  // A first-byte read ends once a byte is in, or at once when it may not wait at all.
  if (limits.endOnFirstByte && (anyByte || limits.totalMs == 0)) return 0;
  constexpr int64_t kNoLimit = INT64_MAX;
  int64_t left = kNoLimit;
  if (limits.totalMs != 0) left = startMs + limits.totalMs - nowMs;
  // Example: totalMs 500, byteGapMs 50, start 1000, last byte 1300, now 1320. That leaves 180
  // overall and 30 by the gap, so the result is 30.
  if (anyByte && limits.byteGapMs != 0)
    left = std::min(left, lastByteMs + limits.byteGapMs - nowMs);
  // With neither limit in force, -1 tells the caller to wait without a limit; a deadline already
  // passed gives 0, never a negative.
  if (left == kNoLimit) return -1;
  return left > 0 ? left : 0;
}

int64_t WriteWaitLeftMs(const WriteLimit& limit, int64_t startMs, int64_t nowMs) {
  if (limit.totalMs == 0) return -1;
  const int64_t left = startMs + limit.totalMs - nowMs;
  return left > 0 ? left : 0;
}

std::string PortResultText(const PortResult& result) {
  if (result) return "success";
  const std::string failed = std::string(StepName(result.failedStep)) + " failed";
  // A failure without a system code is shown as the step alone.
  if (result.systemError == 0) return failed;
  return failed + ": " + SystemErrorText(result.systemError);
}

}  // namespace tallerin
