// termios form of the serial port: the same line settings and the same time-out
// rules as on Windows, so the link behaves alike on a Linux tty or pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>

#include "server/link/serial_port.h"

namespace tallerin {
namespace {

speed_t SpeedFor(uint32_t baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B9600;
  }
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

class PosixSerialBackend final : public SerialBackend {
 public:
  ~PosixSerialBackend() override { Close(); }

  int Open(const std::string& name, uint32_t baud, CommTimeouts& timeouts) override {
    fd_ = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return errno;
    // One program on a line: a second one would talk over the first. TIOCEXCL keeps
    // other users' opens out; flock also keeps out a second program of the same user.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno == EWOULDBLOCK ? EBUSY : errno;
      ::close(fd_);
      fd_ = -1;
      return error;
    }
    ::ioctl(fd_, TIOCEXCL);
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) return FailOpen();
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8;
    tio.c_iflag |= IXON | IXOFF;  // XON/XOFF in both directions
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, SpeedFor(baud));
    ::cfsetospeed(&tio, SpeedFor(baud));
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return FailOpen();
    isTerminal_ = ::isatty(fd_) == 1;
    timeouts = timeouts_ = CommTimeouts{};
    return 0;
  }

  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool SetTimeouts(const CommTimeouts& timeouts) override {
    timeouts_ = timeouts;
    return fd_ >= 0;
  }

  void ClearErrors() override {}
  void ClearBreak() override {}

  void Purge() override {
    if (fd_ >= 0) ::tcflush(fd_, TCIOFLUSH);
  }

  void Flush() override {
    if (fd_ >= 0) ::tcdrain(fd_);
  }

  int Read(uint8_t* buffer, int count) override {
    if (fd_ < 0 || count < 0) return -1;
    const ReadPlan plan = PlanRead(timeouts_, uint32_t(count));
    const int64_t start = NowMs();
    int got = 0;
    int64_t lastByte = start;
    while (got < count) {
      const ssize_t n = ::read(fd_, buffer + got, size_t(count - got));
      if (n > 0) {
        got += int(n);
        lastByte = NowMs();
        if (plan.returnOnFirstByte) break;
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
      if (n == 0 && !IsTerminal()) return got;  // end of a plain file
      if (plan.returnAtOnce) break;
      // Nothing waiting: wait for more within the limits.
      int64_t wait = -1;
      const int64_t now = NowMs();
      if (plan.totalMs != 0) wait = start + plan.totalMs - now;
      if (got > 0 && plan.intervalMs != 0) {
        const int64_t gap = lastByte + plan.intervalMs - now;
        wait = wait < 0 ? gap : std::min(wait, gap);
      }
      if (plan.totalMs != 0 || (got > 0 && plan.intervalMs != 0)) {
        if (wait <= 0) break;
      }
      pollfd pfd{fd_, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, wait < 0 ? -1 : int(wait));
      if (ready < 0 && errno != EINTR) return -1;
      if (ready > 0 && (pfd.revents & (POLLERR | POLLNVAL))) return -1;
      // POLLHUP with no data: the other end is gone; report what we have after the wait.
      if (ready > 0 && (pfd.revents & POLLHUP) && !(pfd.revents & POLLIN)) {
        if (!SleepOut(start, lastByte, got, plan)) break;
      }
    }
    return got;
  }

  int Write(const uint8_t* bytes, int count) override {
    if (fd_ < 0 || count < 0) return -1;
    const uint32_t limit = PlanWriteMs(timeouts_, uint32_t(count));
    const int64_t start = NowMs();
    int sent = 0;
    while (sent < count) {
      const ssize_t n = ::write(fd_, bytes + sent, size_t(count - sent));
      if (n > 0) {
        sent += int(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
      int wait = -1;
      if (limit != 0) {
        const int64_t left = start + limit - NowMs();
        if (left <= 0) break;
        wait = int(left);
      }
      pollfd pfd{fd_, POLLOUT, 0};
      const int ready = ::poll(&pfd, 1, wait);
      if (ready < 0 && errno != EINTR) return -1;
      if (ready > 0 && (pfd.revents & (POLLERR | POLLNVAL))) return -1;
    }
    return sent;
  }

 private:
  int FailOpen() {
    const int error = errno;
    Close();
    return error;
  }

  bool IsTerminal() const { return isTerminal_; }

  // A hung-up pseudo-terminal polls ready at once; sleep out the time-out instead
  // of spinning. False when the read should end now.
  static bool SleepOut(int64_t start, int64_t lastByte, int got, const ReadPlan& plan) {
    int64_t end = plan.totalMs != 0 ? start + plan.totalMs : -1;
    if (got > 0 && plan.intervalMs != 0) {
      const int64_t gapEnd = lastByte + plan.intervalMs;
      end = end < 0 ? gapEnd : std::min(end, gapEnd);
    }
    const int64_t left = end < 0 ? 10 : end - NowMs();
    if (left <= 0) return false;
    ::poll(nullptr, 0, int(std::min<int64_t>(left, 10)));
    return true;
  }

  int fd_ = -1;
  bool isTerminal_ = false;
  CommTimeouts timeouts_;
};

}  // namespace

std::unique_ptr<SerialBackend> MakePlatformSerialBackend() {
  return std::make_unique<PosixSerialBackend>();
}

std::string SystemErrorText(int code) { return std::strerror(code); }

}  // namespace tallerin
