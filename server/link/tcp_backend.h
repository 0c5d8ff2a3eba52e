// A printer on the network, behind a port named "tcp://HOST:PORT": the same frames
// over a TCP connection, with the serial port's read and write limits. The connection is made when
// the port is opened, kept between transactions, and made again before the next transaction after a
// drop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/link/port_backend.h"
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

  PortResult Open(const std::string& name, uint32_t baud) override;
  void Close() override;
  PortResult Reconnect() override;
  PortResult ClearErrors() override { return PortResult::Done(); }
  PortResult ClearBreak() override { return PortResult::Done(); }
  // Drops what the printer sent unasked; a connection found closed is dropped too.
  PortResult Purge() override;
  PortResult Flush() override { return PortResult::Done(); }
  // A connection that is gone fails the call, unless bytes came first: then the
  // next call fails.
  PortResult Read(uint8_t* buffer, std::size_t count, ReadLimits limits) override;
  PortResult Write(const uint8_t* bytes, std::size_t count, WriteLimit limit) override;

 private:
  // Connects to the host and port of the name given to Open.
  PortResult Connect();
  // Closes the socket and gives the failure of `step`; `systemError` 0 when the
  // printer closed the connection.
  PortResult Drop(PortStep step, int systemError);

  std::unique_ptr<TcpSocket> socket_;
  std::string host_;
  uint16_t port_ = 0;
};

}  // namespace tallerin
