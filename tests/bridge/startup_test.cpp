// Start-up: connection with the clean-up of a receipt left open, the printer's
// identity and the code-table probe.
#include <gtest/gtest.h>

#include "tests/bridge/bridge_fixture.h"
#include "bridge/core/bridge_texts.h"

namespace kestrell {
namespace {

using testing::BridgeTest;
using testing::Cp;
using Calls = std::vector<std::string>;
using Messages = std::vector<testing::ShownMessage>;

using Connecting = BridgeTest;

TEST_F(Connecting, NoReceiptOpenSendsNothing) {
  EXPECT_TRUE(bridge_.ConnectToDevice());
  EXPECT_EQ(printer_.calls, (Calls{"#ConnectToDeviceNumber 0", "#IsOpen"}));
  EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(Connecting, NonfiscalReceiptIsClosedWithoutAMessage) {
  printer_.isOpenAnswers = {2, 0};
  EXPECT_TRUE(bridge_.ConnectToDevice());
  EXPECT_EQ(printer_.calls, (Calls{"#ConnectToDeviceNumber 0", "#IsOpen", "CloseNonFiscalReceipt",
                                   "#CloseAll", "#IsOpen"}));
  EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(Connecting, FiscalReceiptIsPaidWithTheServiceTotalAndClosed) {
  printer_.isOpenAnswers = {1, 0};
  printer_.failingCommands["CloseNonFiscalReceipt"] = "not open";
  EXPECT_TRUE(bridge_.ConnectToDevice());
  EXPECT_EQ(printer_.calls,
            (Calls{"#ConnectToDeviceNumber 0", "#IsOpen", "CloseNonFiscalReceipt",
                   Cp("Total Служебен TOTAL"), "CloseFiscalReceipt", "#CloseAll", "#IsOpen"}));
}

TEST_F(Connecting, ServiceTotalIsConvertedWhenTheDosTableIsOn) {
  bridge_.settings().useDosCodeTable = true;
  printer_.isOpenAnswers = {1, 0};
  printer_.failingCommands["CloseNonFiscalReceipt"] = "not open";
  bridge_.ConnectToDevice();
  EXPECT_EQ(printer_.Commands()[1], EncodeForDos(Cp("Total Служебен TOTAL")));
}

TEST_F(Connecting, FailedServiceTotalStillEndsWithCloseAll) {
  printer_.isOpenAnswers = {1, 1};
  printer_.failingCommands["CloseNonFiscalReceipt"] = "not open";
  printer_.failingCommands[Cp("Total Служебен TOTAL")] = "refused";
  EXPECT_TRUE(bridge_.ConnectToDevice());
  EXPECT_EQ(printer_.calls, (Calls{"#ConnectToDeviceNumber 0", "#IsOpen", "CloseNonFiscalReceipt",
                                   Cp("Total Служебен TOTAL"), "#CloseAll", "#IsOpen"}));
  EXPECT_EQ(ui_.messages, (Messages{{Cp("Отворен е бон!"), MessageKind::Information}}));
}

TEST_F(Connecting, FailedConnectionShowsBothMessagesAndStaysNotConnected) {
  bridge_.SetDeviceConnected(false);
  printer_.failingMembers.insert("ConnectToDeviceNumber");
  DeviceIdentity identity;
  EXPECT_FALSE(bridge_.StartUp(identity));
  EXPECT_FALSE(bridge_.DeviceConnected());
  EXPECT_EQ(
      ui_.messages,
      (Messages{{Cp("Грешка при свързване към устойството!\r\nГрешка на ConnectToDeviceNumber"),
                 MessageKind::Information},
                {Cp("Грешка при свързване с касата!"), MessageKind::Information}}));
  EXPECT_EQ(printer_.calls, (Calls{"#ConnectToDeviceNumber 0"}));
}

// The server's own text adds nothing to the box's.
TEST_F(Connecting, ServersPlainConnectionFailureShowsTheBoxTextAlone) {
  struct ServerTextPrinter : testing::RecordingPrinter {
    void ConnectToDeviceNumber(int) override {
      throw PrinterError(Cp("Грешка при свързване към устройството !"));
    }
  } printer;
  bridge_.SetPrinter(&printer);
  EXPECT_FALSE(bridge_.ConnectToDevice());
  EXPECT_EQ(ui_.messages,
            (Messages{{Cp("Грешка при свързване към устойството!"), MessageKind::Information}}));
}

TEST_F(Connecting, FailedStatusQueryIsNotCaught) {
  printer_.failingMembers.insert("IsOpen");
  EXPECT_THROW(bridge_.ConnectToDevice(), PrinterError);
}

TEST_F(Connecting, StartUpReadsTheIdentityInOrderAndLetsTheProbeDecide) {
  bridge_.SetDeviceConnected(false);
  bridge_.settings().useDosCodeTable = true;
  printer_.reply = Cp("Фискален принтер");  // holds no "А"
  DeviceIdentity identity;
  EXPECT_TRUE(bridge_.StartUp(identity));
  EXPECT_TRUE(bridge_.DeviceConnected());
  EXPECT_EQ(printer_.calls, (Calls{"#ConnectToDeviceNumber 0", "#IsOpen", "#TaxNumber",
                                   "#DeviceSerial", "#MemorySerial", "\\128", "#LastResult"}));
  EXPECT_EQ(identity.deviceSerial, "DT000001");
  EXPECT_EQ(identity.memorySerial, "02000001");
  EXPECT_EQ(identity.taxNumber, "123456789");
  EXPECT_TRUE(bridge_.settings().useDosCodeTable);
}

TEST_F(Connecting, IdentityWithoutAPrinterObjectFails) {
  bridge_.SetPrinter(nullptr);
  try {
    bridge_.ReadDeviceIdentity();
    FAIL() << "no exception";
  } catch (const BridgeError& error) {
    EXPECT_EQ(error.what(), Cp("Няма връзка с касата!"));
  }
}

struct ProbeCase {
  const char* name;
  std::string reply;
  bool commandFails;
  bool probe;
};
void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.name; }

class CodeTableProbe : public BridgeTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(CodeTableProbe, LooksForTheLetterAInTheReply) {
  printer_.reply = GetParam().reply;
  if (GetParam().commandFails) printer_.failingCommands["\\128"] = "error";
  EXPECT_EQ(bridge_.ProbeCodeTable(), GetParam().probe);
  bridge_.SetDeviceConnected(false);
  DeviceIdentity identity;
  bridge_.StartUp(identity);
  EXPECT_EQ(bridge_.settings().useDosCodeTable, !GetParam().probe);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CodeTableProbe,
    ::testing::Values(ProbeCase{"ReplyWithA", "xx\xC0yy", false, true},
                      ProbeCase{"ReplyWithLowercaseOnly", "\xE0\xE1", false, false},
                      ProbeCase{"ReplyConvertedForDos", "\x80\x81", false, false},
                      ProbeCase{"EmptyReply", "", false, false},
                      ProbeCase{"FailingCommand", "\xC0", true, true}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kestrell
