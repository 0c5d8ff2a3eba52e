#include "server/link/serial_port.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "server/link/tcp_backend.h"
#include "server/link/wire_trace.h"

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
  return "unknown step";
}

}  // namespace

int64_t SteadyNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t ReadWaitLeftMs(const ReadLimits& limits, int64_t startMs, int64_t lastByteMs, bool anyByte,
                       int64_t nowMs) {
  if (limits.endOnFirstByte && (anyByte || limits.totalMs == 0)) return 0;
  constexpr int64_t kNoLimit = INT64_MAX;
  int64_t left = kNoLimit;
  if (limits.totalMs != 0) left = startMs + limits.totalMs - nowMs;
  if (anyByte && limits.byteGapMs != 0)
    left = std::min(left, lastByteMs + limits.byteGapMs - nowMs);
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
  if (result.systemError == 0) return failed;
  return failed + ": " + SystemErrorText(result.systemError);
}

SerialPort::SerialPort() : backendByName_(true) {}

SerialPort::SerialPort(std::unique_ptr<SerialBackend> backend) : backend_(std::move(backend)) {}

SerialPort::~SerialPort() { Close(); }

PortResult SerialPort::Open(const std::string& name, uint32_t baud) {
  if (open_) Close();
  if (backendByName_) {
    if (IsNetworkPortName(name)) {
      backend_ = std::make_unique<TcpBackend>();
    } else {
      backend_ = MakePlatformSerialBackend();
    }
  }
  name_ = name;
  if (!trace_) trace_ = WireTrace::ForProcess();
  const PortResult result = backend_->Open(name, baud);
  open_ = bool(result);
  TraceSafely(trace_.get(), [&](WireTrace& trace) {
    trace.Event(name_, result ? std::string("opened")
                              : "cannot open: " + SystemErrorText(result.systemError));
  });
  return result;
}

bool SerialPort::Close() {
  // Waits for a transaction in progress on another thread.
  std::lock_guard<std::mutex> hold(lock_);
  if (!open_) return false;
  TraceSafely(trace_.get(), [&](WireTrace& trace) { trace.Event(name_, "closed"); });
  backend_->Purge();  // what is left on the line goes with the port either way
  backend_->Close();
  open_ = false;
  return true;
}

PortResult SerialPort::EnsureConnected() {
  if (!open_) return PortResult::Failed(PortStep::kOpen, 0);
  const PortResult result = backend_->Reconnect();
  if (!result) {
    TraceSafely(trace_.get(), [&](WireTrace& trace) {
      trace.Event(name_, "not connected: " + SystemErrorText(result.systemError));
    });
  }
  return result;
}

PortResult SerialPort::Read(uint8_t* buffer, std::size_t count, ReadLimits limits) {
  if (!open_) return PortResult::Failed(PortStep::kRead, 0);
  // A line error left over would fail the read; the read itself reports what matters.
  backend_->ClearErrors();
  return backend_->Read(buffer, count, limits);
}

PortResult SerialPort::Write(const uint8_t* bytes, std::size_t count, WriteLimit limit) {
  if (!open_) return PortResult::Failed(PortStep::kWrite, 0);
  backend_->ClearErrors();
  return backend_->Write(bytes, count, limit);
}

PortResult SerialPort::Purge() {
  return open_ ? backend_->Purge() : PortResult::Failed(PortStep::kPurge, 0);
}
PortResult SerialPort::ClearErrors() {
  return open_ ? backend_->ClearErrors() : PortResult::Failed(PortStep::kClearErrors, 0);
}
PortResult SerialPort::ClearBreak() {
  return open_ ? backend_->ClearBreak() : PortResult::Failed(PortStep::kClearBreak, 0);
}
PortResult SerialPort::Flush() {
  return open_ ? backend_->Flush() : PortResult::Failed(PortStep::kFlush, 0);
}

}  // namespace tallerin
