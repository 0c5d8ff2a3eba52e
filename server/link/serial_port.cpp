#include "server/link/serial_port.h"

#include <utility>

#include "server/link/tcp_backend.h"
#include "server/link/wire_trace.h"

namespace tallerin {

ReadPlan PlanRead(const CommTimeouts& t, uint32_t count) {
  ReadPlan plan;
  if (t.readInterval == kMaxDword && t.readTotalMultiplier == 0 && t.readTotalConstant == 0) {
    plan.returnAtOnce = true;
    return plan;
  }
  if (t.readInterval == kMaxDword && t.readTotalMultiplier == kMaxDword &&
      t.readTotalConstant != 0 && t.readTotalConstant != kMaxDword) {
    plan.returnOnFirstByte = true;
    plan.totalMs = t.readTotalConstant;
    return plan;
  }
  const uint64_t total = uint64_t(t.readTotalMultiplier) * count + t.readTotalConstant;
  plan.totalMs = total > kMaxDword - 1 ? kMaxDword - 1 : uint32_t(total);
  plan.intervalMs = t.readInterval == kMaxDword ? 0 : t.readInterval;
  return plan;
}

uint32_t PlanWriteMs(const CommTimeouts& t, uint32_t count) {
  const uint64_t total = uint64_t(t.writeTotalMultiplier) * count + t.writeTotalConstant;
  return total > kMaxDword - 1 ? kMaxDword - 1 : uint32_t(total);
}

SerialPort::SerialPort() : backendByName_(true) {}

SerialPort::SerialPort(std::unique_ptr<SerialBackend> backend) : backend_(std::move(backend)) {}

SerialPort::~SerialPort() { Close(); }

int SerialPort::Open(const std::string& name, uint32_t baud) {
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
  const int error = backend_->Open(name, baud, timeouts_);
  open_ = error == 0;
  if (trace_) {
    trace_->Event(name_,
                  error == 0 ? std::string("opened") : "cannot open: " + SystemErrorText(error));
  }
  return error;
}

bool SerialPort::Close() {
  // Waits for a transaction in progress on another thread.
  std::lock_guard<std::mutex> hold(lock_);
  if (!open_) return false;
  if (trace_) trace_->Event(name_, "closed");
  backend_->Purge();
  backend_->Close();
  open_ = false;
  return true;
}

bool SerialPort::EnsureConnected() {
  if (!open_) return false;
  const int error = backend_->Reconnect();
  if (trace_ && error != 0) trace_->Event(name_, "not connected: " + SystemErrorText(error));
  return error == 0;
}

int SerialPort::Read(uint8_t* buffer, int count) {
  if (!open_) return -1;
  backend_->SetTimeouts(timeouts_);
  backend_->ClearErrors();
  return backend_->Read(buffer, count);
}

int SerialPort::Write(const uint8_t* bytes, int count) {
  if (!open_) return -1;
  backend_->SetTimeouts(timeouts_);
  backend_->ClearErrors();
  return backend_->Write(bytes, count);
}

void SerialPort::Purge() {
  if (open_) backend_->Purge();
}
void SerialPort::ClearErrors() {
  if (open_) backend_->ClearErrors();
}
void SerialPort::ClearBreak() {
  if (open_) backend_->ClearBreak();
}
void SerialPort::Flush() {
  if (open_) backend_->Flush();
}

}  // namespace tallerin
