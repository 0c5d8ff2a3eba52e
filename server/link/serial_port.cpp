/*
 * Puts a SerialBackend behind the port that transactions use, holding the open state, the wire
 * trace and the transaction lock. Open picks the backend, opens it and traces the outcome. Every
 * later call first checks open_, so on a closed port it fails at its own step with system error 0.
 * Close takes the lock, so it waits for a transaction that holds Lock().
 */
#include "server/link/serial_port.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "server/link/wire_trace.h"

namespace tallerin {

// The backend is chosen later, in Open, from the port's name.
SerialPort::SerialPort() : backendByName_(true) {}

SerialPort::SerialPort(std::unique_ptr<SerialBackend> backend) : backend_(std::move(backend)) {}

SerialPort::~SerialPort() { Close(); }

PortResult SerialPort::Open(const std::string& name, uint32_t baud) {
  // Reopening first closes, which purges and traces the old line.
  if (open_) Close();
  // A by-name port gets a fresh backend on every Open, so reopening under another name can switch
  // between a network printer and a serial line. A backend given to the constructor stays for
  // good.
  if (backendByName_) backend_ = MakeBackendForPortName(name);
  name_ = name;
  // A trace set through SetTrace before Open is kept.
  if (!trace_) trace_ = WireTrace::ForProcess();
  const PortResult result = backend_->Open(name, baud);
  // A failed open leaves the port closed, so later calls fail without reaching the backend.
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
  // Runs before each transaction. The base backend's Reconnect does nothing and succeeds.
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
