// The POSIX serial port: which step an open fails at, and how reads keep their
// limits on a pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "server/link/serial_port.h"
#include "tests/support/elapsed.h"

using namespace tallerin;
using testing_support::MsSince;

namespace {

// Each case checks ReadWaitLeftMs(limits, startMs, lastByteMs, anyByte, nowMs) for a read that
// began at 1000. It returns the ms still to wait, 0 once the read is over, and -1 when no limit
// applies. For example, FirstByte(512) with no byte by 1100 gives 1000+512-1100 = 412.
TEST(ReadWaitLeft, FollowsTheLimitsOfTheRead) {
  struct Case {
    const char* what;
    ReadLimits limits;
    // This equals the start, 1000, when no byte has come yet.
    int64_t lastByteMs;  // the read began at 1000
    bool anyByte;
    int64_t nowMs;
    int64_t left;
  };
  for (const Case& c : {
           Case{"first byte: waits for it", ReadLimits::FirstByte(512), 1000, false, 1100, 412},
           Case{"first byte: over once one came", ReadLimits::FirstByte(512), 1050, true, 1050, 0},
           Case{"first byte: over at its limit", ReadLimits::FirstByte(512), 1000, false, 1600, 0},
           Case{"first byte 0: only what is waiting", ReadLimits::FirstByte(0), 1000, false, 1000,
                0},
           Case{"span: the total before any byte", ReadLimits::Span(500, 68), 1000, false, 1200,
                300},
           Case{"span: the gap after a byte", ReadLimits::Span(500, 68), 1100, true, 1120, 48},
           Case{"span: the total when nearer", ReadLimits::Span(500, 68), 1480, true, 1490, 10},
           Case{"span: the total holds whatever the gap", ReadLimits::Span(500, 68), 1495, true,
                1510, 0},
           Case{"span: over after a quiet gap", ReadLimits::Span(500, 68), 1100, true, 1170, 0},
           Case{"gap only: no limit before a byte", ReadLimits::Span(0, 68), 1000, false, 9000, -1},
           Case{"gap only: the gap after one", ReadLimits::Span(0, 68), 9000, true, 9060, 8},
           Case{"no limits", ReadLimits::Span(0, 0), 1000, true, 99999, -1},
       }) {
    // Span(500, 68) waits for whichever deadline comes first: the total at 1500, or 68 ms after
    // the last byte. With a byte at 1100 and now 1120, the gap ends at 1168 and the total at 1500,
    // so 48 is left. With a byte at 1480 and now 1490, the total is nearer and 10 is left. A total
    // of 0 means only the gap counts, so -1 is returned until a byte comes.
    EXPECT_EQ(ReadWaitLeftMs(c.limits, 1000, c.lastByteMs, c.anyByte, c.nowMs), c.left) << c.what;
  }
}

// WriteWaitLeftMs returns begin+limit-now, clamped at 0, and -1 for a zero limit. For example,
// 1000+300-1120 = 180.
TEST(WriteWaitLeft, FollowsTheLimitOfTheWrite) {
  struct Case {
    const char* what;
    WriteLimit limit;
    int64_t nowMs;  // the write began at 1000
    int64_t left;
  };
  for (const Case& c : {
           Case{"within the limit", WriteLimit{300}, 1120, 180},
           Case{"at the limit", WriteLimit{300}, 1300, 0},
           Case{"past the limit", WriteLimit{300}, 1400, 0},
           Case{"no limit", WriteLimit{0}, 99999, -1},
       }) {
    EXPECT_EQ(WriteWaitLeftMs(c.limit, 1000, c.nowMs), c.left) << c.what;
  }
}

// A pseudo-terminal pair: the port under test opens the slave, the test plays the
// printer on the master.
class PtyPair {
 public:
  // posix_openpt, grantpt and unlockpt must each succeed, in this order, before ptsname can name
  // the slave. If any of them fails, slave_ stays empty, and the tests assert on that. ptsname
  // returns a static buffer, so it is copied into slave_ at once.
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
      slave_ = ::ptsname(master_);
  }
  // Only the master is owned here; the slave is opened and closed by the SerialPort under test.
  ~PtyPair() {
    if (master_ >= 0) ::close(master_);
  }
  const std::string& Slave() const { return slave_; }
  void Send(const std::string& bytes) {
    // A failing ASSERT in this void helper returns only from Send, not from the calling test.
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

 private:
  int master_ = -1;
  std::string slave_;
};

// The slave is held open by first so that opening the same path later fails with EBUSY. A missing
// path and a directory fail at the open step itself. /dev/null opens, but it is not a terminal, so
// the configure step fails with ENOTTY.
TEST(PosixSerialPort, AFailedOpenNamesItsStepAndTheSystemError) {
  PtyPair pty;
  ASSERT_FALSE(pty.Slave().empty());
  SerialPort first;
  ASSERT_TRUE(first.Open(pty.Slave(), kPrinterBaudRate));
  struct Case {
    std::string name;
    PortStep step;
    int systemError;
  };
  for (const Case& c : {
           Case{"/dev/does-not-exist-tallerin", PortStep::kOpen, ENOENT},
           Case{"/", PortStep::kOpen, EISDIR}, Case{"/dev/null", PortStep::kConfigure, ENOTTY},
           Case{pty.Slave(), PortStep::kOpen, EBUSY},  // already open above
       }) {
    SCOPED_TRACE(c.name);
    SerialPort port;
    const PortResult opened = port.Open(c.name, kPrinterBaudRate);
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.failedStep, c.step) << PortResultText(opened);
    EXPECT_EQ(opened.systemError, c.systemError) << PortResultText(opened);
    // Whatever step failed, a failed open leaves the port closed.
    EXPECT_FALSE(port.IsOpen());
  }
}

// On a port that was never opened, each call reports the step it would have done. EnsureConnected
// reports kOpen, since opening is the step it cannot do.
TEST(PosixSerialPort, CallsOnAClosedPortFailAtTheirStep) {
  SerialPort port;
  uint8_t byte = 0;
  EXPECT_EQ(port.Read(&byte, 1, ReadLimits::FirstByte(10)).failedStep, PortStep::kRead);
  EXPECT_EQ(port.Write(&byte, 1, WriteLimit{10}).failedStep, PortStep::kWrite);
  EXPECT_EQ(port.Purge().failedStep, PortStep::kPurge);
  EXPECT_EQ(port.Flush().failedStep, PortStep::kFlush);
  EXPECT_EQ(port.EnsureConnected().failedStep, PortStep::kOpen);
}

// The limits are checked against the clock with a wide margin above: a loaded
// machine may wake late, never early.
TEST(PosixSerialPort, AReadEndsAsItsLimitsSay) {
  // atLeastMs is the shortest time the read may take. With "ABC" and Span(5000, 68), the three
  // bytes are read at once, and then 68 quiet ms end the read long before its 5000 ms total.
  struct Case {
    const char* what;
    std::string waiting;  // sent before the read
    ReadLimits limits;
    std::size_t count;
    std::size_t got;
    int64_t atLeastMs;
  };
  for (const Case& c : {
           Case{"first byte: silence lasts the wait", "", ReadLimits::FirstByte(150), 1, 0, 150},
           Case{"first byte: a waiting byte at once", "A", ReadLimits::FirstByte(5000), 1, 1, 0},
           Case{"first byte: what came, not the count", "ABC", ReadLimits::FirstByte(5000), 10, 3,
                0},
           Case{"first byte 0: nothing waiting", "", ReadLimits::FirstByte(0), 1, 0, 0},
           Case{"span: a quiet gap ends it early", "ABC", ReadLimits::Span(5000, 68), 10, 3, 68},
           Case{"span: silence lasts the total", "", ReadLimits::Span(150, 68), 10, 0, 150},
           Case{"span: the count ends it", "ABCDEF", ReadLimits::Span(5000, 5000), 4, 4, 0},
       }) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh pty and port, so bytes left unread in one case cannot reach the next.
    PtyPair pty;
    SerialPort port;
    ASSERT_TRUE(port.Open(pty.Slave(), kPrinterBaudRate));
    if (!c.waiting.empty()) pty.Send(c.waiting);
    ::usleep(20 * 1000);  // the bytes are through the pty before the read starts
    // The buffer has 16 bytes, more than the largest count here (10), and starts zeroed.
    uint8_t buffer[16] = {};
    const auto start = std::chrono::steady_clock::now();
    const PortResult read = port.Read(buffer, c.count, c.limits);
    const int64_t elapsed = MsSince(start);
    ASSERT_TRUE(read) << PortResultText(read);
    EXPECT_EQ(read.transferred, c.got);
    // The bytes read must be the first `got` bytes that were sent. For example, "ABCDEF" with a
    // count of 4 reads "ABCD".
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), read.transferred),
              c.waiting.substr(0, c.got));
    EXPECT_GE(elapsed, c.atLeastMs - 2) << "ms rounding only";
    EXPECT_LT(elapsed, c.atLeastMs + 1000);
  }
}

}  // namespace
