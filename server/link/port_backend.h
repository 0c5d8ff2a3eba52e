// What a port's backend is: the line's limits, the result of every call, and the
// SerialBackend interface that a serial line of the platform (Win32 comm API,
// termios) or a printer on the network implements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tallerin {

// The line speed of the fiscal printers.
constexpr uint32_t kPrinterBaudRate = 9600;

// When one read of `count` bytes ends: with all of them, or earlier as these say.
struct ReadLimits {
  uint32_t totalMs = 0;         // this long after the call began; 0: no limit
  uint32_t byteGapMs = 0;       // this long after the last byte, once one came; 0: no limit
  bool endOnFirstByte = false;  // as soon as any bytes are in (with totalMs 0: at once)

  // Waits up to `waitMs` for a byte, then returns whatever came.
  static constexpr ReadLimits FirstByte(uint32_t waitMs) { return ReadLimits{waitMs, 0, true}; }
  // Reads on until `totalMs` have passed or the line stayed quiet for `byteGapMs`.
  static constexpr ReadLimits Span(uint32_t totalMs, uint32_t byteGapMs) {
    return ReadLimits{totalMs, byteGapMs, false};
  }
};

// How long one write may take in all; 0: no limit.
struct WriteLimit {
  uint32_t totalMs = 0;
};

// For backends that wait for bytes themselves: milliseconds of a steady clock, and
// how long a read under `limits` or a write under `limit` that began at `startMs`
// may still wait at `nowMs`; -1: without limit, 0: it is over.
int64_t SteadyNowMs();
int64_t ReadWaitLeftMs(const ReadLimits& limits, int64_t startMs, int64_t lastByteMs, bool anyByte,
                       int64_t nowMs);
int64_t WriteWaitLeftMs(const WriteLimit& limit, int64_t startMs, int64_t nowMs);

// The step of a port call that failed.
enum class PortStep {
  kNone,       // nothing failed
  kOpen,       // opening the device, or finding it in use
  kConfigure,  // the line settings
  kConnect,    // the connection to a printer on the network
  kTimeouts,   // giving the device the limits of a read or write
  kRead,
  kWrite,
  kPurge,
  kFlush,
  kClearErrors,
  kClearBreak,
};

// The outcome of one port call. A read or write cut short by its limit succeeds
// with fewer bytes.
struct PortResult {
  PortStep failedStep = PortStep::kNone;
  int systemError = 0;  // the system's code for the failure; 0 when it gave none
  std::size_t transferred = 0;

  explicit operator bool() const { return failedStep == PortStep::kNone; }
  static PortResult Done(std::size_t transferred = 0) {
    return PortResult{PortStep::kNone, 0, transferred};
  }
  static PortResult Failed(PortStep step, int systemError) {
    return PortResult{step, systemError, 0};
  }
};

// The platform's words for a system error code.
std::string SystemErrorText(int code);
// "read failed: <system error text>" ("read failed" without a code), or "success";
// for traces and messages.
std::string PortResultText(const PortResult& result);

// The platform under a SerialPort. Every call reports its outcome explicitly.
class SerialBackend {
 public:
  virtual ~SerialBackend() = default;
  // Opens and configures the line (8N1, XON/XOFF both ways, 4096-byte queues).
  virtual PortResult Open(const std::string& name, uint32_t baud) = 0;
  virtual void Close() = 0;
  // Before a transaction: makes the line usable again if it was lost (a network
  // connection that dropped).
  virtual PortResult Reconnect() { return PortResult::Done(); }
  virtual PortResult ClearErrors() = 0;
  virtual PortResult ClearBreak() = 0;
  virtual PortResult Purge() = 0;  // drop both queues and abort pending transfers
  virtual PortResult Flush() = 0;  // wait until the output queue is on the line
  virtual PortResult Read(uint8_t* buffer, std::size_t count, ReadLimits limits) = 0;
  virtual PortResult Write(const uint8_t* bytes, std::size_t count, WriteLimit limit) = 0;
};

// The backend of this platform (serial_port_win32.cpp or serial_port_posix.cpp).
std::unique_ptr<SerialBackend> MakePlatformSerialBackend();

// The backend that a port's name calls for (port_backends.cpp): a printer on the
// network for "tcp://HOST:PORT", else a serial line of the platform.
std::unique_ptr<SerialBackend> MakeBackendForPortName(const std::string& name);

}  // namespace tallerin
