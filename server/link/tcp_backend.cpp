#include "server/link/tcp_backend.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace tallerin {
namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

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

int TcpBackend::Open(const std::string& name, uint32_t, CommTimeouts& timeouts) {
  if (!ParseNetworkPortName(name, host_, port_)) return InvalidNetworkNameError();
  timeouts = timeouts_ = CommTimeouts{};
  return socket_->Connect(host_, port_, kConnectTimeoutMs);
}

void TcpBackend::Close() { socket_->Close(); }

int TcpBackend::Reconnect() {
  Purge();  // finds a connection that the printer closed since the last transaction
  if (socket_->IsConnected()) return 0;
  return socket_->Connect(host_, port_, kConnectTimeoutMs);
}

bool TcpBackend::SetTimeouts(const CommTimeouts& timeouts) {
  timeouts_ = timeouts;
  return socket_->IsConnected();
}

void TcpBackend::Drop() { socket_->Close(); }

void TcpBackend::Purge() {
  uint8_t scratch[256];
  while (socket_->IsConnected()) {
    const int n = socket_->ReceiveSome(scratch, int(sizeof(scratch)));
    if (n == TcpSocket::kWouldBlock) break;
    if (n <= 0) Drop();
  }
}

int TcpBackend::Read(uint8_t* buffer, int count) {
  if (!socket_->IsConnected() || count < 0) return -1;
  const ReadPlan plan = PlanRead(timeouts_, uint32_t(count));
  const int64_t start = NowMs();
  int64_t lastByte = start;
  int got = 0;
  while (got < count) {
    const int n = socket_->ReceiveSome(buffer + got, count - got);
    if (n > 0) {
      got += n;
      lastByte = NowMs();
      if (plan.returnOnFirstByte) break;
      continue;
    }
    if (n != TcpSocket::kWouldBlock) {  // the connection is gone
      Drop();
      return got > 0 ? got : -1;
    }
    if (plan.returnAtOnce) break;
    const int64_t now = NowMs();
    int64_t wait = -1;
    if (plan.totalMs != 0) wait = start + plan.totalMs - now;
    if (got > 0 && plan.intervalMs != 0) {
      const int64_t gap = lastByte + plan.intervalMs - now;
      wait = wait < 0 ? gap : std::min(wait, gap);
    }
    const bool bounded = plan.totalMs != 0 || (got > 0 && plan.intervalMs != 0);
    if (bounded && wait <= 0) break;
    const uint32_t slice = bounded ? uint32_t(wait) : kUnboundedWaitSliceMs;
    if (socket_->WaitReadable(slice) == SocketWait::kError) {
      Drop();
      return got > 0 ? got : -1;
    }
  }
  return got;
}

int TcpBackend::Write(const uint8_t* bytes, int count) {
  if (!socket_->IsConnected() || count < 0) return -1;
  const uint32_t limit = PlanWriteMs(timeouts_, uint32_t(count));
  const int64_t start = NowMs();
  int sent = 0;
  while (sent < count) {
    const int n = socket_->SendSome(bytes + sent, count - sent);
    if (n > 0) {
      sent += n;
      continue;
    }
    if (n != TcpSocket::kWouldBlock) {
      Drop();
      return -1;
    }
    uint32_t wait = kUnboundedWaitSliceMs;
    if (limit != 0) {
      const int64_t left = start + limit - NowMs();
      if (left <= 0) break;
      wait = uint32_t(left);
    }
    if (socket_->WaitWritable(wait) == SocketWait::kError) {
      Drop();
      return -1;
    }
  }
  return sent;
}

}  // namespace tallerin
