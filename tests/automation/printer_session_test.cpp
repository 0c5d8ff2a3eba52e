// The printer session: the status words packed from the last reply, and the
// in-process printer on a session of its own.
#include <gtest/gtest.h>

#include <memory>

#include "server/automation/local_printer.h"
#include "server/automation/printer_session.h"
#include "server/link/collecting_error_sink.h"
#include "tests/support/fake_printer.h"

using namespace tallerin;
using testing_support::Bytes;
using testing_support::FakePrinter;

namespace {

// Each test starts with the session's link attached to an opened port on the fake printer.
class PrinterSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = std::make_shared<SerialPort>(printer.TakeBackend());
    ASSERT_TRUE(port->Open("COM1", 9600));
    session.Link().SetPort(port);
  }

  FakePrinter printer;
  std::shared_ptr<SerialPort> port;
  CollectingErrorSink errors;
  PrinterSession session{errors};
};

// Status bytes 0x81, 0x82 and 0x84 go to the low, middle and high byte of Status, giving 0x848281;
// bytes 0x90 and 0xA0 give 0xA090.
TEST_F(PrinterSessionTest, StatusWordsPackEachByteInItsPlace) {
  EXPECT_EQ(session.Status(), 0) << "no reply yet";
  EXPECT_EQ(session.FiscalMemoryStatus(), 0);
  printer.defaultReply.status = Bytes{0x81, 0x82, 0x84, 0x88, 0x90, 0xA0};
  ASSERT_TRUE(session.ExecuteCommand("status"));
  EXPECT_EQ(session.Status(), 0x848281) << "bytes 0, 1, 2";
  EXPECT_EQ(session.FiscalMemoryStatus(), 0xA090) << "bytes 4, 5; byte 3 is in neither";
}

// The silent reply fails the transaction and clears the stored reply, so both status words drop to
// 0 and the last result is empty.
TEST_F(PrinterSessionTest, ATransactionWithoutReplyClearsTheStatusWords) {
  printer.defaultReply.status = Bytes{0x81, 0x82, 0x84, 0x88, 0x90, 0xA0};
  ASSERT_TRUE(session.ExecuteCommand("status"));
  printer.defaultReply.silent = true;
  EXPECT_FALSE(session.ExecuteCommand("status"));
  EXPECT_EQ(session.Status(), 0);
  EXPECT_EQ(session.FiscalMemoryStatus(), 0);
  EXPECT_EQ(session.LastResult(), "");
}

// Each call of the in-process printer starts with no error: a success after a
// failure leaves no stale text behind.
TEST(LocalPrinterTest, EachCallReportsOnlyItsOwnFailure) {
  FakePrinter printer;
  auto port = std::make_shared<SerialPort>(printer.TakeBackend());
  ASSERT_TRUE(port->Open("COM1", 9600));
  // LocalPrinter is built on the port alone and reports its errors through LastError rather than a
  // sink.
  LocalPrinter local(port);
  printer.defaultReply.data = Bytes{'o', 'k'};
  EXPECT_FALSE(local.ExecuteCommand("Nonsense"));
  EXPECT_FALSE(local.LastError().empty());
  ASSERT_TRUE(local.ExecuteCommand("status X"));
  EXPECT_EQ(local.LastError(), "");
  EXPECT_EQ(local.LastResult(), "ok");
  // The default all-0x80 status bytes 0 to 2 packed into one word.
  EXPECT_EQ(local.Status(), 0x808080);
  int32_t open = -1;
  ASSERT_TRUE(local.IsOpen(open));
  EXPECT_EQ(open, 0);
}

}  // namespace
