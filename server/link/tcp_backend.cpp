#include "server/link/tcp_backend.h"

#include <cstdlib>

namespace tallerin {
namespace {

// A read without any limit still wakes now and then.
constexpr uint32_t kUnboundedWaitSliceMs = 1000;

}  // namespace

bool IsNetworkPortName(const std::string& name) {
  return name.compare(0, std::char_traits<char>::length(kNetworkPortPrefix), kNetworkPortPrefix) ==
         0;
}

bool ParseNetworkPortName(const std::string& name, std::string& host, uint16_t& port) {
  if (!IsNetworkPortName(name)) return false;
  const std::string rest = name.substr(std::char_traits<char>::length(kNetworkPortPrefix));
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= rest.size()) return false;
  std::string hostPart = rest.substr(0, colon);
  if (hostPart.front() == '[') {
    if (hostPart.size() < 3 || hostPart.back() != ']') return false;
    hostPart = hostPart.substr(1, hostPart.size() - 2);
  } else if (hostPart.find(':') != std::string::npos) {
    return false;
  }
  const std::string portPart = rest.substr(colon + 1);
  // At most five digits keeps strtol in range before the 1 to 65535 check; a sign or a space is
  // refused.
  if (portPart.size() > 5 || portPart.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const long number = std::strtol(portPart.c_str(), nullptr, 10);
  if (number < 1 || number > 65535) return false;
  host = hostPart;
  port = uint16_t(number);
  return true;
}

TcpBackend::TcpBackend() : TcpBackend(MakePlatformTcpSocket()) {}

TcpBackend::TcpBackend(std::unique_ptr<TcpSocket> socket) : socket_(std::move(socket)) {}

PortResult TcpBackend::Open(const std::string& name, uint32_t) {
  if (!ParseNetworkPortName(name, host_, port_))
    return PortResult::Failed(PortStep::kOpen, InvalidNetworkNameError());
  return Connect();
}

void TcpBackend::Close() { socket_->Close(); }

PortResult TcpBackend::Reconnect() {
  // Purge closes the socket when the printer has closed its end, so IsConnected then decides
  // whether to connect again.
  Purge();  // finds a connection that the printer closed since the last transaction
  return socket_->IsConnected() ? PortResult::Done() : Connect();
}

PortResult TcpBackend::Connect() {
  const int error = socket_->Connect(host_, port_, kConnectTimeoutMs);
  return error == 0 ? PortResult::Done() : PortResult::Failed(PortStep::kConnect, error);
}

PortResult TcpBackend::Drop(PortStep step, int systemError) {
  socket_->Close();
  return PortResult::Failed(step, systemError);
}

PortResult TcpBackend::Purge() {
  uint8_t scratch[256];
  while (socket_->IsConnected()) {
    // Reads and discards until the socket would block; a receive of 0 or -1 closes the socket,
    // which ends the loop.
    const int n = socket_->ReceiveSome(scratch, int(sizeof(scratch)));
    if (n == TcpSocket::kWouldBlock) break;
    // A closed connection is not a failure of the purge: Reconnect makes it again.
    if (n <= 0) socket_->Close();
  }
  return PortResult::Done();
}

PortResult TcpBackend::Read(uint8_t* buffer, std::size_t count, ReadLimits limits) {
  // A socket dropped by an earlier call fails at once, with 0 as the system error.
  if (!socket_->IsConnected()) return PortResult::Failed(PortStep::kRead, 0);
  const int64_t start = SteadyNowMs();
  int64_t lastByte = start;
  std::size_t got = 0;
  while (got < count) {
    const int n = socket_->ReceiveSome(buffer + got, int(count - got));
    if (n > 0) {
      got += std::size_t(n);
      lastByte = SteadyNowMs();
      if (limits.endOnFirstByte) break;
      continue;
    }
    if (n != TcpSocket::kWouldBlock) {  // the connection is gone
      const PortResult dropped = Drop(PortStep::kRead, n < 0 ? socket_->LastError() : 0);
      // Bytes already received are returned as a success; the socket is closed, so the next call
      // fails instead.
      return got > 0 ? PortResult::Done(got) : dropped;
    }
    // A result of 0 means the limit has run out and ends the read with what was got; a negative
    // one means no limit and waits in slices of kUnboundedWaitSliceMs.
    const int64_t left = ReadWaitLeftMs(limits, start, lastByte, got > 0, SteadyNowMs());
    if (left == 0) break;
    const uint32_t slice = left < 0 ? kUnboundedWaitSliceMs : uint32_t(left);
    if (socket_->WaitReadable(slice) == SocketWait::kError) {
      const PortResult dropped = Drop(PortStep::kRead, socket_->LastError());
      return got > 0 ? PortResult::Done(got) : dropped;
    }
  }
  return PortResult::Done(got);
}

PortResult TcpBackend::Write(const uint8_t* bytes, std::size_t count, WriteLimit limit) {
  if (!socket_->IsConnected()) return PortResult::Failed(PortStep::kWrite, 0);
  const int64_t start = SteadyNowMs();
  std::size_t sent = 0;
  while (sent < count) {
    const int n = socket_->SendSome(bytes + sent, int(count - sent));
    if (n > 0) {
      sent += std::size_t(n);
      continue;
    }
    if (n != TcpSocket::kWouldBlock) return Drop(PortStep::kWrite, socket_->LastError());
    const int64_t left = WriteWaitLeftMs(limit, start, SteadyNowMs());
    // Running out of time is not a failure here: the count sent so far is returned for the caller
    // to judge.
    if (left == 0) break;
    const uint32_t slice = left < 0 ? kUnboundedWaitSliceMs : uint32_t(left);
    if (socket_->WaitWritable(slice) == SocketWait::kError)
      return Drop(PortStep::kWrite, socket_->LastError());
  }
  return PortResult::Done(sent);
}

}  // namespace tallerin
