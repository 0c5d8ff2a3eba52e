// One serial port: the public class that the transaction uses, over a thin
// backend (port_backend.h) chosen by the port's name.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "server/link/port_backend.h"

namespace tallerin {

class WireTrace;

// A port named "tcp://HOST:PORT" is a printer on the network (tcp_backend.h); any
// other name is a serial port of the platform.
class SerialPort {
 public:
  SerialPort();  // on the backend that the name given to Open calls for
  explicit SerialPort(std::unique_ptr<SerialBackend> backend);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // The port stays closed on failure.
  PortResult Open(const std::string& name, uint32_t baud);
  // True if the port was open.
  bool Close();
  bool IsOpen() const { return open_; }
  // Open, and its line usable for a transaction (see SerialBackend::Reconnect);
  // a closed port fails at kOpen with no system error.
  PortResult EnsureConnected();
  const std::string& Name() const { return name_; }

  // The wire trace of this port; null when off. Open takes the process's trace
  // unless one was set.
  WireTrace* Trace() const { return trace_.get(); }
  void SetTrace(std::shared_ptr<WireTrace> trace) { trace_ = std::move(trace); }

  // Each clears the line's error state first. On a closed port they fail at their
  // own step with no system error.
  PortResult Read(uint8_t* buffer, std::size_t count, ReadLimits limits);
  PortResult Write(const uint8_t* bytes, std::size_t count, WriteLimit limit);

  PortResult Purge();
  PortResult ClearErrors();
  PortResult ClearBreak();
  PortResult Flush();

  // Held by a transaction for its whole exchange, retries included.
  std::mutex& Lock() { return lock_; }

 private:
  std::unique_ptr<SerialBackend> backend_;
  const bool backendByName_ = false;
  std::string name_;
  std::shared_ptr<WireTrace> trace_;
  std::mutex lock_;
  bool open_ = false;
};

}  // namespace tallerin
