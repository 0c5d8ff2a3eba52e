// A printer on the network, behind a port named "tcp://HOST:PORT": the same frames
// over a TCP connection, with the serial port's time-out rules for every read and
// write. The connection is made when the port is opened, kept between
// transactions, and made again before the next transaction after a drop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/link/serial_port.h"
#include "server/link/tcp_socket.h"

namespace tallerin {

constexpr const char* kNetworkPortPrefix = "tcp://";
// How long a connection may take before the printer counts as unreachable.
constexpr uint32_t kConnectTimeoutMs = 1500;

bool IsNetworkPortName(const std::string& name);

// HOST and PORT of "tcp://HOST:PORT" (HOST may be "[v6 address]"); false when the
// name is not of that form or the port is not 1 to 65535.
bool ParseNetworkPortName(const std::string& name, std::string& host, uint16_t& port);

class TcpBackend final : public SerialBackend {
 public:
  TcpBackend();  // on the platform's sockets
  explicit TcpBackend(std::unique_ptr<TcpSocket> socket);

  int Open(const std::string& name, uint32_t baud, CommTimeouts& timeouts) override;
  void Close() override;
  int Reconnect() override;
  bool SetTimeouts(const CommTimeouts& timeouts) override;
  void ClearErrors() override {}
  void ClearBreak() override {}
  void Purge() override;
  void Flush() override {}
  int Read(uint8_t* buffer, int count) override;
  int Write(const uint8_t* bytes, int count) override;

 private:
  void Drop();

  std::unique_ptr<TcpSocket> socket_;
  std::string host_;
  uint16_t port_ = 0;
  CommTimeouts timeouts_;
};

}  // namespace tallerin
