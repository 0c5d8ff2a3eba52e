// One serial port: the public class that the transaction uses, over a thin
// platform backend (Win32 comm API, or termios on a POSIX tty).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tallerin {

constexpr uint32_t kMaxDword = 0xFFFFFFFFu;

// The line speed of the fiscal printers.
constexpr uint32_t kPrinterBaudRate = 9600;

// The five time-outs of a Win32 serial port, in milliseconds, with their Win32 meaning.
struct CommTimeouts {
  uint32_t readInterval = 0;
  uint32_t readTotalMultiplier = 0;
  uint32_t readTotalConstant = 0;
  uint32_t writeTotalMultiplier = 0;
  uint32_t writeTotalConstant = 0;
};

// How one read of `count` bytes behaves under a time-out set (the Win32 rules).
struct ReadPlan {
  bool returnAtOnce = false;       // return what is waiting, possibly nothing, without waiting
  bool returnOnFirstByte = false;  // return as soon as at least one byte is there
  uint32_t totalMs = 0;            // limit for the whole call; 0: none
  uint32_t intervalMs = 0;         // limit between two bytes once one arrived; 0: none
};
ReadPlan PlanRead(const CommTimeouts& timeouts, uint32_t count);

// Limit for one write of `count` bytes; 0: none.
uint32_t PlanWriteMs(const CommTimeouts& timeouts, uint32_t count);

// The owning base of ports in the device list: ports are deleted through it.
class Channel {
 public:
  virtual ~Channel() = default;
};

// The platform under a SerialPort. Every call reports its outcome explicitly.
class SerialBackend {
 public:
  virtual ~SerialBackend() = default;
  // Opens and configures the line (8N1, XON/XOFF both ways, 4096-byte queues);
  // 0 or the system's error code. Fills `timeouts` with the port's current set.
  virtual int Open(const std::string& name, uint32_t baud, CommTimeouts& timeouts) = 0;
  virtual void Close() = 0;
  // Before a transaction: makes the line usable again if it was lost (a network
  // connection that dropped); 0 or the system's error code.
  virtual int Reconnect() { return 0; }
  virtual bool SetTimeouts(const CommTimeouts& timeouts) = 0;
  virtual void ClearErrors() = 0;
  virtual void ClearBreak() = 0;
  virtual void Purge() = 0;  // drop both queues and abort pending transfers
  virtual void Flush() = 0;  // wait until the output queue is on the line
  // Bytes transferred (fewer when a time-out ends the call), or -1 on failure.
  virtual int Read(uint8_t* buffer, int count) = 0;
  virtual int Write(const uint8_t* bytes, int count) = 0;
};

// The backend of this platform (serial_port_win32.cpp or serial_port_posix.cpp).
std::unique_ptr<SerialBackend> MakePlatformSerialBackend();

// The platform's words for an error code of Open.
std::string SystemErrorText(int code);

class WireTrace;

// A port named "tcp://HOST:PORT" is a printer on the network (tcp_backend.h); any
// other name is a serial port of the platform.
class SerialPort : public Channel {
 public:
  SerialPort();  // on the backend that the name given to Open calls for
  explicit SerialPort(std::unique_ptr<SerialBackend> backend);
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // 0 on success or the system error code; the port stays closed on failure.
  int Open(const std::string& name, uint32_t baud);
  // True if the port was open.
  bool Close();
  bool IsOpen() const { return open_; }
  // Open, and its line usable for a transaction (see SerialBackend::Reconnect).
  bool EnsureConnected();
  const std::string& Name() const { return name_; }

  // The wire trace of this port; null when off. Open takes the process's trace
  // unless one was set.
  WireTrace* Trace() const { return trace_.get(); }
  void SetTrace(std::shared_ptr<WireTrace> trace) { trace_ = std::move(trace); }

  // Each applies the whole time-out set and clears the error state first.
  int Read(uint8_t* buffer, int count);
  int Write(const uint8_t* bytes, int count);

  void Purge();
  void ClearErrors();
  void ClearBreak();
  void Flush();

  CommTimeouts& Timeouts() { return timeouts_; }
  // Held by a transaction for its whole exchange, retries included.
  std::mutex& Lock() { return lock_; }

 private:
  std::unique_ptr<SerialBackend> backend_;
  const bool backendByName_ = false;
  std::string name_;
  std::shared_ptr<WireTrace> trace_;
  CommTimeouts timeouts_;
  std::mutex lock_;
  bool open_ = false;
};

}  // namespace tallerin
