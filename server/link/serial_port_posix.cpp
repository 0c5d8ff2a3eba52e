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

#include "common/termios_speed_posix.h"
#include "server/link/port_backend.h"

namespace tallerin {
namespace {

// A rate termios has no constant for runs at the printers' 9600 baud.
speed_t SpeedFor(uint32_t baud) {
  speed_t speed = B9600;
  TermiosSpeed(baud, speed);
  return speed;
}

class PosixSerialBackend final : public SerialBackend {
 public:
  ~PosixSerialBackend() override { Close(); }

  PortResult Open(const std::string& name, uint32_t baud) override {
    fd_ = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return PortResult::Failed(PortStep::kOpen, errno);
    // One program on a line: a second one would talk over the first. TIOCEXCL keeps
    // other users' opens out; flock also keeps out a second program of the same user.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno == EWOULDBLOCK ? EBUSY : errno;
      Close();
      return PortResult::Failed(PortStep::kOpen, error);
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
    return PortResult::Done();
  }

  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // A tty keeps no error state or break to clear.
  PortResult ClearErrors() override { return PortResult::Done(); }
  PortResult ClearBreak() override { return PortResult::Done(); }

  PortResult Purge() override {
    if (fd_ < 0) return PortResult::Failed(PortStep::kPurge, EBADF);
    if (isTerminal_ && ::tcflush(fd_, TCIOFLUSH) != 0)
      return PortResult::Failed(PortStep::kPurge, errno);
    return PortResult::Done();
  }

  PortResult Flush() override {
    if (fd_ < 0) return PortResult::Failed(PortStep::kFlush, EBADF);
    if (isTerminal_ && ::tcdrain(fd_) != 0) return PortResult::Failed(PortStep::kFlush, errno);
    return PortResult::Done();
  }

  PortResult Read(uint8_t* buffer, std::size_t count, ReadLimits limits) override {
    if (fd_ < 0) return PortResult::Failed(PortStep::kRead, EBADF);
    const int64_t start = SteadyNowMs();
    int64_t lastByte = start;
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = ::read(fd_, buffer + got, count - got);
      if (n > 0) {
        got += std::size_t(n);
        lastByte = SteadyNowMs();
        if (limits.endOnFirstByte) break;
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return PortResult::Failed(PortStep::kRead, errno);
      if (n == 0 && !isTerminal_) break;  // end of a plain file
      // Nothing waiting: wait for more within the limits.
      const int64_t left = ReadWaitLeftMs(limits, start, lastByte, got > 0, SteadyNowMs());
      if (left == 0) break;
      pollfd pfd{fd_, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, left < 0 ? -1 : int(left));
      if (ready < 0 && errno != EINTR) return PortResult::Failed(PortStep::kRead, errno);
      if (ready > 0 && (pfd.revents & POLLNVAL)) return PortResult::Failed(PortStep::kRead, EBADF);
      if (ready > 0 && (pfd.revents & POLLERR)) return PortResult::Failed(PortStep::kRead, EIO);
      // A hung-up pseudo-terminal polls ready at once with nothing to read: sleep
      // out the limit in short steps instead of spinning.
      if (ready > 0 && (pfd.revents & POLLHUP) && !(pfd.revents & POLLIN))
        ::poll(nullptr, 0, int(left < 0 ? kHangUpStepMs : std::min(left, kHangUpStepMs)));
    }
    return PortResult::Done(got);
  }

  PortResult Write(const uint8_t* bytes, std::size_t count, WriteLimit limit) override {
    if (fd_ < 0) return PortResult::Failed(PortStep::kWrite, EBADF);
    const int64_t start = SteadyNowMs();
    std::size_t sent = 0;
    while (sent < count) {
      const ssize_t n = ::write(fd_, bytes + sent, count - sent);
      if (n > 0) {
        sent += std::size_t(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return PortResult::Failed(PortStep::kWrite, errno);
      const int64_t left = WriteWaitLeftMs(limit, start, SteadyNowMs());
      if (left == 0) break;
      pollfd pfd{fd_, POLLOUT, 0};
      const int ready = ::poll(&pfd, 1, left < 0 ? -1 : int(left));
      if (ready < 0 && errno != EINTR) return PortResult::Failed(PortStep::kWrite, errno);
      if (ready > 0 && (pfd.revents & POLLNVAL)) return PortResult::Failed(PortStep::kWrite, EBADF);
      if (ready > 0 && (pfd.revents & POLLERR)) return PortResult::Failed(PortStep::kWrite, EIO);
    }
    return PortResult::Done(sent);
  }

 private:
  static constexpr int64_t kHangUpStepMs = 10;

  PortResult FailOpen() {
    const int error = errno;
    Close();
    return PortResult::Failed(PortStep::kConfigure, error);
  }

  int fd_ = -1;
  bool isTerminal_ = false;
};

}  // namespace

std::unique_ptr<SerialBackend> MakePlatformSerialBackend() {
  return std::make_unique<PosixSerialBackend>();
}

std::string SystemErrorText(int code) { return std::strerror(code); }

}  // namespace tallerin
