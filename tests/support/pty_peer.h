// A scripted printer on the master end of a real pseudo-terminal: it reads request
// frames and answers each with what the test's handler returns.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_frames.h"

namespace testing_support {

class PtyPeer {
 public:
  // Bytes to write back for a request; empty: stay silent.
  using Handler = std::function<Bytes(const Request&)>;

  explicit PtyPeer(Handler handler) : handler_(std::move(handler)) {
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    slavePath_ = name;
    keepOpen_ = slave;  // keeps the line up while the program under test reopens it
    thread_ = std::thread([this] { Run(); });
  }

  ~PtyPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
    if (keepOpen_ >= 0) ::close(keepOpen_);
  }

  const std::string& SlavePath() const { return slavePath_; }

  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void Run() {
    Bytes pending;
    while (!stop_) {
      pollfd pfd{master_, POLLIN, 0};
      if (::poll(&pfd, 1, 20) <= 0) continue;
      uint8_t buf[512];
      const ssize_t n = ::read(master_, buf, sizeof(buf));
      if (n <= 0) continue;
      pending.insert(pending.end(), buf, buf + n);
      for (;;) {
        // Drop anything before a frame start; wait for a whole frame.
        std::size_t start = 0;
        while (start < pending.size() && pending[start] != 0x01) ++start;
        pending.erase(pending.begin(), pending.begin() + long(start));
        if (pending.size() < 2) break;
        const std::size_t length = std::size_t(pending[1]) - 0x24 + 10;
        if (pending[1] < 0x24 || pending.size() < length) break;
        const Bytes frame(pending.begin(), pending.begin() + long(length));
        pending.erase(pending.begin(), pending.begin() + long(length));
        const Request request = ParseRequest(frame);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          requests_.push_back(request);
        }
        const Bytes answer = request.valid ? handler_(request) : Bytes{0x15};
        if (!answer.empty()) {
          ssize_t unused = ::write(master_, answer.data(), answer.size());
          (void)unused;
        }
      }
    }
  }

  Handler handler_;
  int master_ = -1;
  int keepOpen_ = -1;
  std::string slavePath_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Request> requests_;
};

}  // namespace testing_support
