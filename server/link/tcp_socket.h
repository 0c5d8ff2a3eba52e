// A TCP client socket: the thin platform layer under the network form of a port
// (tcp_socket_posix.cpp, tcp_socket_win32.cpp). Every call is bounded in time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tallerin {

enum class SocketWait { kReady, kTimeout, kError };

class TcpSocket {
 public:
  static constexpr int kWouldBlock = -2;

  virtual ~TcpSocket() = default;
  // Connects within `timeoutMs`; 0 or the system's error code (a time-out gives the
  // system's "timed out" code). A socket left over from before is closed first.
  virtual int Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) = 0;
  virtual void Close() = 0;
  virtual bool IsConnected() const = 0;
  // Waits at most `timeoutMs` (0: only looks) until bytes or the peer's close can be read.
  virtual SocketWait WaitReadable(uint32_t timeoutMs) = 0;
  virtual SocketWait WaitWritable(uint32_t timeoutMs) = 0;
  // Without waiting: the bytes moved (> 0), 0 when the peer closed the connection
  // (receive only), kWouldBlock, or -1 on failure.
  virtual int ReceiveSome(uint8_t* buffer, int count) = 0;
  virtual int SendSome(const uint8_t* bytes, int count) = 0;
  // The system's code for the last receive, send or wait that failed.
  virtual int LastError() const = 0;
};

std::unique_ptr<TcpSocket> MakePlatformTcpSocket();

// The system's error code for a port name that is not a usable network address.
int InvalidNetworkNameError();

}  // namespace tallerin
