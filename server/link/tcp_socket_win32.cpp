// Winsock form of the TCP client socket.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <mutex>

#include "server/link/tcp_socket.h"

namespace tallerin {
namespace {

// Winsock is started once per process and left running until it ends.
bool StartWinsock() {
  // call_once makes the start thread-safe; a failed start is remembered and not tried again.
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data;
    started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

timeval Timeval(uint32_t ms) {
  timeval tv;
  // Splits milliseconds for select, e.g. 1500 gives 1 second and 500000 microseconds.
  tv.tv_sec = long(ms / 1000);
  tv.tv_usec = long(ms % 1000) * 1000;
  return tv;
}

class WinsockTcpSocket final : public TcpSocket {
 public:
  ~WinsockTcpSocket() override { Close(); }

  int Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) override {
    Close();
    // Winsock must be running before getaddrinfo or socket can be called.
    if (!StartWinsock()) return WSASYSNOTREADY;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    char service[8];  // no allocation: a transaction may reconnect
    std::snprintf(service, sizeof(service), "%u", unsigned(port));
    // Any resolve failure becomes WSAEHOSTUNREACH, not the resolver's own code.
    if (::getaddrinfo(host.c_str(), service, &hints, &found) != 0 || found == nullptr)
      return WSAEHOSTUNREACH;
    // Each resolved address is tried in order until one connects; otherwise the error of the last
    // one tried is returned.
    int error = WSAECONNREFUSED;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      error = TryConnect(*a, timeoutMs);
      if (error == 0) break;
    }
    ::freeaddrinfo(found);
    return error;
  }

  void Close() override {
    // INVALID_SOCKET marks no connection; IsConnected and each receive, send and wait check it.
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }

  bool IsConnected() const override { return socket_ != INVALID_SOCKET; }

  SocketWait WaitReadable(uint32_t timeoutMs) override { return Wait(true, timeoutMs); }
  SocketWait WaitWritable(uint32_t timeoutMs) override { return Wait(false, timeoutMs); }

  int ReceiveSome(uint8_t* buffer, int count) override {
    if (socket_ == INVALID_SOCKET) return Fail(WSAENOTSOCK);
    const int n = ::recv(socket_, reinterpret_cast<char*>(buffer), count, 0);
    if (n >= 0) return n;
    const int error = ::WSAGetLastError();
    // Only WSAEWOULDBLOCK maps to kWouldBlock; any other code is kept for LastError and gives -1.
    return error == WSAEWOULDBLOCK ? kWouldBlock : Fail(error);
  }

  int SendSome(const uint8_t* bytes, int count) override {
    if (socket_ == INVALID_SOCKET) return Fail(WSAENOTSOCK);
    const int n = ::send(socket_, reinterpret_cast<const char*>(bytes), count, 0);
    if (n >= 0) return n;
    const int error = ::WSAGetLastError();
    return error == WSAEWOULDBLOCK ? kWouldBlock : Fail(error);
  }

  int LastError() const override { return lastError_; }

 private:
  int TryConnect(const addrinfo& a, uint32_t timeoutMs) {
    socket_ = ::socket(a.ai_family, a.ai_socktype, a.ai_protocol);
    if (socket_ == INVALID_SOCKET) return ::WSAGetLastError();
    u_long nonBlocking = 1;
    ::ioctlsocket(socket_, FIONBIO, &nonBlocking);
    int error = 0;
    if (::connect(socket_, a.ai_addr, int(a.ai_addrlen)) != 0) {
      error = ::WSAGetLastError();
      if (error == WSAEWOULDBLOCK) {
        // Winsock reports a failed non-blocking connect in the exception set rather than as
        // writable, so both sets are watched.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket_, &writable);
        FD_SET(socket_, &failed);
        timeval tv = Timeval(timeoutMs);
        // Winsock ignores the first argument of select.
        const int ready = ::select(0, nullptr, &writable, &failed, &tv);
        if (ready == 0) {
          error = WSAETIMEDOUT;
        } else if (ready < 0) {
          error = ::WSAGetLastError();
        } else if (FD_ISSET(socket_, &failed)) {
          int size = sizeof(error);
          // Reads the connect's failure code; when it cannot be read or reads 0, WSAECONNREFUSED
          // is returned instead, so a failed connect never gives 0.
          if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) !=
                  0 ||
              error == 0)
            error = WSAECONNREFUSED;
        } else {
          // Writable and not failed: the connect succeeded.
          error = 0;
        }
      }
    }
    if (error != 0) {
      Close();
      return error;
    }
    // Frames are small and answered one at a time: send each at once.
    BOOL on = TRUE;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
    return 0;
  }

  int Fail(int error) {
    lastError_ = error;
    return -1;
  }

  SocketWait Wait(bool forReading, uint32_t timeoutMs) {
    if (socket_ == INVALID_SOCKET) {
      lastError_ = WSAENOTSOCK;
      return SocketWait::kError;
    }
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket_, &set);
    timeval tv = Timeval(timeoutMs);
    // Read readiness also covers a closed connection, which the next receive then shows as 0.
    const int ready = forReading ? ::select(0, &set, nullptr, nullptr, &tv)
                                 : ::select(0, nullptr, &set, nullptr, &tv);
    if (ready < 0) {
      lastError_ = ::WSAGetLastError();
      return SocketWait::kError;
    }
    return ready == 0 ? SocketWait::kTimeout : SocketWait::kReady;
  }

  SOCKET socket_ = INVALID_SOCKET;
  // Set only by failed receives, sends and waits; a successful call leaves the previous code in
  // place.
  int lastError_ = 0;
};

}  // namespace

std::unique_ptr<TcpSocket> MakePlatformTcpSocket() { return std::make_unique<WinsockTcpSocket>(); }

int InvalidNetworkNameError() { return WSAEINVAL; }

}  // namespace tallerin
