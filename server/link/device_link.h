// One client's link to one printer and the request/reply transaction on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "server/link/serial_port.h"

namespace tallerin {

// Result codes of Transact.
constexpr int32_t LINK_OK = 0;
constexpr int32_t LINK_NOT_OPEN = -1;
constexpr int32_t LINK_NO_REPLY = int32_t(0xE8000003u);
constexpr int32_t LINK_BAD_REPLY = int32_t(0xE8000004u);
constexpr int32_t LINK_READ_ERROR = int32_t(0xE8000006u);
constexpr int32_t LINK_WRITE_ERROR = int32_t(0xE8000007u);
// Data longer than a request frame carries: refused, nothing sent.
constexpr int32_t LINK_DATA_TOO_LONG = int32_t(0xE8000008u);

constexpr std::size_t kReplyDataKept = 135;

// The caller's record of one transaction.
struct DeviceReply {
  int32_t dataLength = 0;  // the reply frame's data length, 0..212
  uint8_t data[136] = {};  // its first bytes, at most 135, always followed by a zero
  uint8_t status[6] = {};  // status bytes 0..5
  int32_t result = LINK_OK;
};

// The reply's data as 8-bit text, up to its first zero byte.
std::string ReplyDataText(const DeviceReply& reply);

// Timing of the exchange, in milliseconds.
struct LinkTimings {
  // A request frame may take this per byte, plus the base, to go out.
  static constexpr uint32_t kWritePerByte = 1;
  static constexpr uint32_t kWriteBase = 100;
  // The wait for each byte before the frame start, and for the length byte.
  static constexpr uint32_t kFrameStartWait = 512;
  // After the length byte: each read of the rest ends after this long, or when
  // the line is quiet for a byte gap.
  static constexpr uint32_t kRestOfFrame = 500;
  static constexpr uint32_t kByteGap = 68;
};

class DeviceLink {
 public:
  DeviceLink() = default;
  virtual ~DeviceLink() = default;
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // Sends one request frame and reads its reply into `reply`; returns the result
  // code, also stored in reply.result. Allocates nothing on the heap unless the
  // wire trace is on. Throws nothing: a line it cannot trace is left out.
  int32_t Transact(uint8_t command, const uint8_t* data, uint32_t length,
                   DeviceReply& reply) noexcept;

  // 0x20..0x9E, then again from 0x20.
  uint8_t NextSequence();

  // For n 0..9: sets the attempts per frame and returns the previous value;
  // otherwise changes nothing and returns the current value. 0 and 1 both mean one send.
  uint32_t SetRetries(uint32_t n);
  uint32_t Attempts() const { return attempts_.load(); }

  // The port is shared: several links may use one, and the device list may close it
  // at any time; a closed port makes Transact fail with LINK_NOT_OPEN.
  void SetPort(std::shared_ptr<SerialPort> port) { std::atomic_store(&port_, std::move(port)); }
  std::shared_ptr<SerialPort> ExchangePort(std::shared_ptr<SerialPort> port) {
    return std::atomic_exchange(&port_, std::move(port));
  }
  std::shared_ptr<SerialPort> Port() const { return std::atomic_load(&port_); }

 private:
  std::shared_ptr<SerialPort> port_;
  std::atomic<uint32_t> sequence_{0};
  std::atomic<uint32_t> attempts_{3};
};

// Swaps the byte ranges 0x80-0xBF and 0xC0-0xFF of a zero-terminated string in
// place: code page 1251 letters to the printer's and back (its own inverse).
void ConvertDeviceText(char* text);
// The same over `length` bytes, zero bytes included.
void ConvertDeviceText(uint8_t* bytes, std::size_t length);

}  // namespace tallerin
