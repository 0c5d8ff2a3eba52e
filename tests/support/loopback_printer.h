// A printer on a loopback TCP port for tests of the network link: it reads request
// frames and reacts as its mode says. Runs on a thread of its own; 127.0.0.1 only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/support/test_frames.h"

namespace testing_support {

class LoopbackPrinter {
 public:
  enum class Mode {
    kAnswer,            // a reply to every request
    kSilent,            // reads requests, never answers
    kAnswerThenClose,   // a reply, then it closes the connection
    kCutReplyAndClose,  // the first bytes of a reply, then it closes the connection
  };

  // accepting false: listens but never accepts, a printer that hangs.
  explicit LoopbackPrinter(Mode mode, bool accepting = true) : mode(mode) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(listen_, 4);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    if (accepting) thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackPrinter() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listen_);
  }

  std::string Name() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

  std::atomic<Mode> mode;
  std::atomic<int> accepted{0};
  std::atomic<int> requests{0};

 private:
  void Serve() {
    int client = -1;
    Bytes pending;
    while (!stop_) {
      pollfd fds[2] = {{listen_, POLLIN, 0}, {client, POLLIN, 0}};
      if (::poll(fds, 2, 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        if (client >= 0) ::close(client);
        client = ::accept(listen_, nullptr, nullptr);
        pending.clear();
        ++accepted;
        continue;
      }
      if (client < 0 || !(fds[1].revents & (POLLIN | POLLHUP))) continue;
      uint8_t buffer[512];
      const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
      if (n <= 0) {
        ::close(client);
        client = -1;
        continue;
      }
      pending.insert(pending.end(), buffer, buffer + n);
      while (pending.size() >= 10 && pending.size() >= std::size_t(pending[1]) - 0x24 + 10) {
        const std::size_t length = std::size_t(pending[1]) - 0x24 + 10;
        const Request request =
            ParseRequest(Bytes(pending.begin(), pending.begin() + long(length)));
        pending.erase(pending.begin(), pending.begin() + long(length));
        ++requests;
        if (!React(client, request)) {
          ::close(client);
          client = -1;
          break;
        }
      }
    }
    if (client >= 0) ::close(client);
  }

  // False when the connection is to be closed.
  bool React(int client, const Request& request) {
    const Bytes reply = ReplyBytes(request.seq, request.cmd, ToBytes("P,1"), IdleStatus());
    switch (mode.load()) {
      case Mode::kAnswer:
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        return true;
      case Mode::kSilent:
        return true;
      case Mode::kAnswerThenClose:
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        return false;
      case Mode::kCutReplyAndClose:
        ::send(client, reply.data(), 6, MSG_NOSIGNAL);
        return false;
    }
    return true;
  }

  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A loopback port with nothing listening on it: connections are refused.
inline std::string ClosedLoopbackPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  ::bind(s, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(s);  // bound, never listened, now closed: the port is free and refuses
  return "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace testing_support
