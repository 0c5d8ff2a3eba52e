// BSD sockets form of the TCP client socket.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server/link/tcp_socket.h"

namespace tallerin {
namespace {

class PosixTcpSocket final : public TcpSocket {
 public:
  ~PosixTcpSocket() override { Close(); }

  int Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) override {
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    char service[8];  // no allocation: a transaction may reconnect
    std::snprintf(service, sizeof(service), "%u", unsigned(port));
    // Any resolve failure becomes EHOSTUNREACH, not the resolver's own code.
    if (::getaddrinfo(host.c_str(), service, &hints, &found) != 0 || found == nullptr)
      return EHOSTUNREACH;
    // Each resolved address is tried in order until one connects; otherwise the error of the last
    // one tried is returned.
    int error = ECONNREFUSED;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      error = TryConnect(*a, timeoutMs);
      if (error == 0) break;
    }
    ::freeaddrinfo(found);
    return error;
  }

  void Close() override {
    // fd_ of -1 marks no connection; IsConnected and each receive, send and wait check it.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool IsConnected() const override { return fd_ >= 0; }

  SocketWait WaitReadable(uint32_t timeoutMs) override { return Wait(POLLIN, timeoutMs); }
  SocketWait WaitWritable(uint32_t timeoutMs) override { return Wait(POLLOUT, timeoutMs); }

  int ReceiveSome(uint8_t* buffer, int count) override {
    if (fd_ < 0) return Fail(EBADF);
    const ssize_t n = ::recv(fd_, buffer, size_t(count), 0);
    if (n >= 0) return int(n);
    // EINTR counts as kWouldBlock, so the caller waits and tries again instead of dropping the
    // connection.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kWouldBlock : Fail(errno);
  }

  int SendSome(const uint8_t* bytes, int count) override {
    if (fd_ < 0) return Fail(EBADF);
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE; the send fails with EPIPE
    // instead.
    const ssize_t n = ::send(fd_, bytes, size_t(count), MSG_NOSIGNAL);
    if (n >= 0) return int(n);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kWouldBlock : Fail(errno);
  }

  int LastError() const override { return lastError_; }

 private:
  int TryConnect(const addrinfo& a, uint32_t timeoutMs) {
    // Non-blocking from the start, so the connect below can be bounded by poll and later receives
    // and sends never wait.
    fd_ = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
    if (fd_ < 0) return errno;
    int error = 0;
    if (::connect(fd_, a.ai_addr, a.ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        error = errno;
      } else if (Wait(POLLOUT, timeoutMs) != SocketWait::kReady) {
        error = ETIMEDOUT;
      } else {
        socklen_t size = sizeof(error);
        // Once poll reports the socket writable, SO_ERROR holds the connect's outcome, 0 on
        // success.
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      }
    }
    if (error != 0) {
      Close();
      return error;
    }
    // Frames are small and answered one at a time: send each at once.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return 0;
  }

  int Fail(int error) {
    lastError_ = error;
    return -1;
  }

  SocketWait Wait(short events, uint32_t timeoutMs) {
    if (fd_ < 0) {
      lastError_ = EBADF;
      return SocketWait::kError;
    }
    pollfd pfd{fd_, events, 0};
    for (;;) {
      const int ready = ::poll(&pfd, 1, int(timeoutMs));
      // An interrupted poll starts again with the full timeout.
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (pfd.revents & POLLNVAL)) {
        lastError_ = ready < 0 ? errno : EBADF;
        return SocketWait::kError;
      }
      // A closed or failed connection counts as ready: the receive tells which.
      return ready == 0 ? SocketWait::kTimeout : SocketWait::kReady;
    }
  }

  int fd_ = -1;
  int lastError_ = 0;
};

}  // namespace

std::unique_ptr<TcpSocket> MakePlatformTcpSocket() { return std::make_unique<PosixTcpSocket>(); }

int InvalidNetworkNameError() { return EINVAL; }

}  // namespace tallerin
