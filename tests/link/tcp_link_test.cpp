// The link to a printer on the network, against a real printer peer on a loopback
// TCP port.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "server/link/device_link.h"
#include "tests/support/elapsed.h"
#include "tests/support/loopback_printer.h"
#include "server/link/tcp_backend.h"

using namespace tallerin;
using testing_support::LoopbackPrinter;
using testing_support::MsSince;
using Mode = testing_support::LoopbackPrinter::Mode;

namespace {

// This holds one port name, whether it should parse, and the host and port expected when it does.
struct NameCase {
  const char* name;
  bool valid;
  const char* host;
  uint16_t port;
};

// This makes gtest print the case by its name instead of dumping the struct's bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class NetworkPortNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NetworkPortNameTest, Parses) {
  const NameCase& c = GetParam();
  // host and port are compared only when parsing succeeds; for a rejected name the test makes no
  // claim about them.
  std::string host = "unchanged";
  uint16_t port = 0;
  EXPECT_EQ(ParseNetworkPortName(c.name, host, port), c.valid);
  if (c.valid) {
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, NetworkPortNameTest,
    ::testing::Values(NameCase{"tcp://127.0.0.1:4001", true, "127.0.0.1", 4001},
                      NameCase{"tcp://printer-1.shop:9100", true, "printer-1.shop", 9100},
                      NameCase{"tcp://[::1]:65535", true, "::1", 65535},
                      NameCase{"tcp://127.0.0.1", false, "", 0},
                      NameCase{"tcp://:9100", false, "", 0},
                      NameCase{"tcp://127.0.0.1:0", false, "", 0},
                      NameCase{"tcp://127.0.0.1:65536", false, "", 0},
                      NameCase{"tcp://127.0.0.1:91a0", false, "", 0},
                      NameCase{"tcp://::1:9100", false, "", 0}, NameCase{"COM1", false, "", 0}));

class TcpLinkTest : public ::testing::Test {
 protected:
  // The SerialPort here is made without a scripted backend, so opening the loopback printer's name
  // really connects over TCP.
  void Connect(const std::string& name) {
    port = std::make_shared<SerialPort>();
    ASSERT_TRUE(port->Open(name, kPrinterBaudRate));
    link.SetPort(port);
  }
  // This sends one fixed one-byte command, and the result lands in the shared reply member.
  int32_t Status() {
    const uint8_t x[] = {'X'};
    return link.Transact(0x4A, x, 1, reply);
  }

  std::shared_ptr<SerialPort> port;
  DeviceLink link;
  DeviceReply reply;
};

// One accepted connection for three requests shows the connection is kept between transactions.
TEST_F(TcpLinkTest, KeepsOneConnectionForManyCommands) {
  LoopbackPrinter printer(Mode::kAnswer);
  Connect(printer.Name());
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Status(), LINK_OK);
    EXPECT_EQ(ReplyDataText(reply), "P,1");
    EXPECT_EQ(reply.status[0], 0x80);
  }
  EXPECT_EQ(printer.accepted.load(), 1);
  EXPECT_EQ(printer.requests.load(), 3);
}

TEST_F(TcpLinkTest, ConnectsAgainOnTheNextCommandAfterTheConnectionDropped) {
  LoopbackPrinter printer(Mode::kAnswerThenClose);
  Connect(printer.Name());
  ASSERT_EQ(Status(), LINK_OK);
  // The sleep lets the peer's close arrive, so the second command finds the connection dropped and
  // has to connect again; that makes two accepts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the close reaches us
  ASSERT_EQ(Status(), LINK_OK);
  EXPECT_EQ(printer.accepted.load(), 2);
  EXPECT_EQ(printer.requests.load(), 2);
}

TEST_F(TcpLinkTest, ReplyCutShortByADropIsAReadErrorAndTheNextCommandConnectsAgain) {
  LoopbackPrinter printer(Mode::kCutReplyAndClose);
  Connect(printer.Name());
  // The reply is cut short, so the read fails, and the transaction ends with one request and no
  // resend. The next command opens a second connection.
  EXPECT_EQ(Status(), LINK_READ_ERROR);
  EXPECT_EQ(printer.requests.load(), 1) << "a read error ends the transaction without resending";
  printer.mode = Mode::kAnswer;
  EXPECT_EQ(Status(), LINK_OK);
  EXPECT_EQ(printer.accepted.load(), 2);
}

TEST_F(TcpLinkTest, RefusedConnectionFailsTheOpenAtOnce) {
  SerialPort refused;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(refused.Open(testing_support::ClosedLoopbackPort(), kPrinterBaudRate));
  EXPECT_FALSE(refused.IsOpen());
  // A refusal returns before kConnectTimeoutMs, so a refused connect does not wait out the connect
  // timeout.
  EXPECT_LT(MsSince(start), int64_t(kConnectTimeoutMs));
}

TEST_F(TcpLinkTest, PrinterGoneForGoodGivesNotConnectedWithoutSendingAndThePortStaysOpen) {
  auto printer = std::make_unique<LoopbackPrinter>(Mode::kAnswer);
  Connect(printer->Name());
  ASSERT_EQ(Status(), LINK_OK);
  // With both the connection and the listener gone, each command fails as not open without
  // sending, and together the two stay under twice the connect timeout. The port still reports
  // itself open.
  printer.reset();  // connection and listener gone
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Status(), LINK_NOT_OPEN);
  EXPECT_EQ(Status(), LINK_NOT_OPEN);
  EXPECT_LT(MsSince(start), 2 * int64_t(kConnectTimeoutMs));
  EXPECT_TRUE(port->IsOpen());
}

TEST_F(TcpLinkTest, PrinterThatNeverAnswersGivesNoReplyAfterEveryAttempt) {
  struct Case {
    const char* what;
    bool accepting;
  };
  for (const Case c :
       {Case{"connected, reads, never answers", true}, Case{"never accepts", false}}) {
    SCOPED_TRACE(c.what);
    LoopbackPrinter printer(Mode::kSilent, c.accepting);
    Connect(printer.Name());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Status(), LINK_NO_REPLY);
    const int64_t elapsed = MsSince(start);
    // Both cases cost three attempts of kFrameStartWait each, with 30 ms of slack below and a wide
    // margin above. When the peer accepts, it sees the request three times.
    EXPECT_GE(elapsed, 3 * int64_t(LinkTimings::kFrameStartWait) - 30);
    EXPECT_LT(elapsed, 3 * int64_t(LinkTimings::kFrameStartWait) + 1000);
    if (c.accepting) {
      EXPECT_EQ(printer.requests.load(), 3);
    }
  }
}

}  // namespace
