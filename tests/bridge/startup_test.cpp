// Start-up: connection with the clean-up of a receipt left open, the printer's
// identity and the code-table probe.
#include <gtest/gtest.h>

#include <algorithm>

#include "bridge/core/bridge_texts.h"
#include "bridge/core/receipt_journal.h"
#include "tests/bridge/bridge_fixture.h"
#include "tests/support/case_name.h"

namespace kestrell {
namespace {

using testing::BridgeTest;
using testing::Cp;
using Calls = std::vector<std::string>;
using Messages = std::vector<testing::ShownMessage>;

// A bridge as the shell makes it: not connected until its start-up.
class Connecting : public BridgeTest {
 protected:
  // Connected is cleared so that StartUp has to go through the connection step these tests check.
  Connecting() { bridge_.SetDeviceConnected(false); }
  // The calls that follow the receipt clean-up, in this order. Entries starting with # are member
  // calls and the rest are text commands; Commands() in later tests leaves the # entries out.
  static Calls StartUpSteps() {
    return {"#TaxNumber", "#DeviceSerial", "#MemorySerial", "\\128", "#LastResult"};
  }
  // Appends more to a copy of first, so a test can write the expected call list as a prefix plus
  // the fixed start-up steps.
  static Calls Then(Calls first, const Calls& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
  }
};

TEST_F(Connecting, NoReceiptOpenSendsNothing) {
  EXPECT_TRUE(bridge_.StartUp());
  // With no receipt open, start-up goes straight from the status query to the identity reads and
  // the probe.
  EXPECT_EQ(printer_.calls, Then({"#ConnectToDeviceNumber 0", "#IsOpen"}, StartUpSteps()));
  EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(Connecting, NonfiscalReceiptIsClosedWithoutAMessage) {
  // The first IsOpen answers 2 and the one after #CloseAll answers 0, so closing the non-fiscal
  // receipt is enough and no message is shown.
  printer_.isOpenAnswers = {2, 0};
  EXPECT_TRUE(bridge_.StartUp());
  EXPECT_EQ(printer_.calls, Then({"#ConnectToDeviceNumber 0", "#IsOpen", "CloseNonFiscalReceipt",
                                  "#CloseAll", "#IsOpen"},
                                 StartUpSteps()));
  EXPECT_TRUE(ui_.messages.empty());
}

TEST_F(Connecting, FiscalReceiptIsPaidWithTheServiceTotalAndClosed) {
  // Status 1 with a refused CloseNonFiscalReceipt leads to the service total and
  // CloseFiscalReceipt, then #CloseAll and a second status query.
  printer_.isOpenAnswers = {1, 0};
  printer_.failingCommands["CloseNonFiscalReceipt"] = "not open";
  EXPECT_TRUE(bridge_.StartUp());
  EXPECT_EQ(printer_.calls,
            Then({"#ConnectToDeviceNumber 0", "#IsOpen", "CloseNonFiscalReceipt",
                  Cp("Total Служебен TOTAL"), "CloseFiscalReceipt", "#CloseAll", "#IsOpen"},
                 StartUpSteps()));
}

// The service total goes before the probe, in the code table of the settings file.
TEST_F(Connecting, ServiceTotalIsConvertedWhenTheDosTableIsOn) {
  bridge_.settings().useDosCodeTable = true;
  printer_.isOpenAnswers = {1, 0};
  printer_.failingCommands["CloseNonFiscalReceipt"] = "not open";
  bridge_.StartUp();
  // Index 1 of the text commands is the total, right after the refused CloseNonFiscalReceipt, and
  // it goes out already passed through EncodeForDos.
  EXPECT_EQ(printer_.Commands()[1], EncodeForDos(Cp("Total Служебен TOTAL")));
}

TEST_F(Connecting, FailedServiceTotalStillEndsWithCloseAll) {
  // The refused total skips CloseFiscalReceipt. IsOpen still answers 1 after #CloseAll, so a
  // single information message is shown and start-up still succeeds.
  printer_.isOpenAnswers = {1, 1};
  printer_.failingCommands["CloseNonFiscalReceipt"] = "not open";
  printer_.failingCommands[Cp("Total Служебен TOTAL")] = "refused";
  EXPECT_TRUE(bridge_.StartUp());
  EXPECT_EQ(printer_.calls, Then({"#ConnectToDeviceNumber 0", "#IsOpen", "CloseNonFiscalReceipt",
                                  Cp("Total Служебен TOTAL"), "#CloseAll", "#IsOpen"},
                                 StartUpSteps()));
  EXPECT_EQ(ui_.messages, (Messages{{Cp("Отворен е бон!"), MessageKind::Information}}));
}

TEST_F(Connecting, FailedConnectionShowsBothMessagesAndStaysNotConnected) {
  // A failing ConnectToDeviceNumber gives two information messages, the first carrying the
  // member's error text below its own line. Nothing after the connection call is tried.
  printer_.failingMembers.insert("ConnectToDeviceNumber");
  EXPECT_FALSE(bridge_.StartUp());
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
  // Only ConnectToDeviceNumber is overridden, and ConnectToDevice is called on its own, without
  // the rest of start-up.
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

// A printer that answers the status query with a refusal is not one that is away.
TEST_F(Connecting, RefusedStatusQueryIsNotCaught) {
  // The IsOpen refusal leaves the device connected but the printer unknown, and the exception
  // reaches the caller of StartUp.
  printer_.failingMembers.insert("IsOpen");
  EXPECT_THROW(bridge_.StartUp(), PrinterError);
  EXPECT_TRUE(bridge_.DeviceConnected());
  EXPECT_FALSE(bridge_.PrinterKnown());
}

TEST_F(Connecting, StartUpReadsTheIdentityInOrderAndLetsTheProbeDecide) {
  // The DOS table starts on, and a reply without the probed letter leaves it on.
  bridge_.settings().useDosCodeTable = true;
  printer_.reply = Cp("Фискален принтер");  // holds no "А"
  EXPECT_TRUE(bridge_.StartUp());
  EXPECT_TRUE(bridge_.DeviceConnected());
  EXPECT_TRUE(bridge_.PrinterKnown());
  EXPECT_EQ(printer_.calls, Then({"#ConnectToDeviceNumber 0", "#IsOpen"}, StartUpSteps()));
  // One identity reaches the UI, carrying the serials and tax number the recording printer
  // returns.
  ASSERT_EQ(ui_.identities.size(), 1u);
  EXPECT_EQ(ui_.identities[0].deviceSerial, "DT000001");
  EXPECT_EQ(ui_.identities[0].memorySerial, "02000001");
  EXPECT_EQ(ui_.identities[0].taxNumber, "123456789");
  EXPECT_TRUE(bridge_.settings().useDosCodeTable);
}

// A refused identity is said; the probe still decides the code table.
TEST_F(Connecting, RefusedIdentityStillRunsTheProbe) {
  // The refused tax number is shown as an error, yet start-up succeeds. With reply 0xC0 the probe
  // answers true and turns the DOS table off.
  printer_.failingMembers.insert("TaxNumber");
  printer_.reply = "\xC0";
  bridge_.settings().useDosCodeTable = true;
  EXPECT_TRUE(bridge_.StartUp());
  EXPECT_TRUE(bridge_.PrinterKnown());
  EXPECT_FALSE(bridge_.settings().useDosCodeTable);
  EXPECT_EQ(ui_.messages, (Messages{{Cp("Грешка на TaxNumber"), MessageKind::Error}}));
}

// Each start-up step that meets a printer away or unable to print (with or without
// a receipt of a journaled file left open): nothing of a sales file is sent until
// every step was answered; the notice says so once each way, and then the file is
// printed in the letters the probe decided.
struct AwayCase {
  std::string name;
  const char* step;  // the member or command that meets the fault
  int statusBytes;   // of the failed reply: 0 no answer, else what the printer says
  bool journaledReceipt;
};
TALLERIN_CASE_PRINTER(AwayCase)

class PrinterAwayAtStartUp : public Connecting, public ::testing::WithParamInterface<AwayCase> {};

TEST_P(PrinterAwayAtStartUp, NothingIsPrintedBeforeEveryStepIsAnswered) {
  const AwayCase& c = GetParam();
  // A journal record with the file's hash, its length and a receipt step at its opening line ties
  // the receipt left open to this file. IsOpen then answers 1 once.
  if (c.journaledReceipt) {
    // A receipt of this file was open when the last run ended.
    JournalRecord open;
    open.fileName = "bon";
    const std::string bytes = Cp("S,1,a,b,__;Хляб 1302;1.20;1;\r\nT,1,a,b,__;1;1.20;\r\n");
    testing::WriteBytes(SalesFile("bon"), bytes);
    open.contentHash = ContentHash(bytes);
    open.contentLength = bytes.size();
    open.step = StepPosition{FilePhase::Receipt, StepPosition::kOpeningLine, 0};
    bridge_.journal().Append(open);
    printer_.isOpenAnswers = {1};
  } else {
    WriteSalesFile("bon", {"S,1,a,b,__;Хляб 1302;1.20;1;", "T,1,a,b,__;1;1.20;"});
  }
  printer_.reply = "\xC0";  // code page 1251 letters: no DOS table once the probe is answered
  bridge_.settings().useDosCodeTable = true;
  const std::string step = c.step;
  // Switches the fault on or off. statusBytes 0 means no answer, so the fiscal memory status is
  // zeroed as well, and switching off restores the other values. A step starting with a backslash
  // is a command refused with a no-answer text; any other step is a failing member.
  auto fail = [&](bool on) {
    printer_.statusBytes = on ? c.statusBytes : 0x808080;
    printer_.fmStatusBytes = on && c.statusBytes == 0 ? 0 : 0x8080;
    if (step.front() == '\\') {
      if (on)
        printer_.failingCommands[step] = Cp("Няма отговор от устройството.");
      else
        printer_.failingCommands.erase(step);
    } else if (on) {
      printer_.failingMembers.insert(step);
    } else {
      printer_.failingMembers.erase(step);
    }
  };
  fail(true);
  // StartUp still returns true, but the printer stays unknown and both ticks only wait.
  EXPECT_TRUE(bridge_.StartUp());
  EXPECT_FALSE(bridge_.PrinterKnown());
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Waiting);
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Waiting);
  // So far only the probe and the non-fiscal close may have been sent, and no sales line.
  for (const std::string& command : printer_.Commands()) {
    EXPECT_TRUE(command == "\\128" || command == "CloseNonFiscalReceipt") << command;
  }
  EXPECT_TRUE(ui_.identities.empty());
  // Readiness was reported exactly once, as not ready.
  ASSERT_EQ(ui_.readiness.size(), 1u);
  EXPECT_FALSE(ui_.readiness[0].first);

  // With the fault gone, the next tick completes the remaining steps and prints the file. The
  // journaled case needs IsOpen to report the open receipt again.
  fail(false);
  if (c.journaledReceipt) printer_.isOpenAnswers = {1};
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Moved);
  EXPECT_EQ(ui_.identities.size(), 1u);
  // The probe saw 0xC0 and turned the DOS table off, so the item command is compared in its
  // unconverted form.
  EXPECT_FALSE(bridge_.settings().useDosCodeTable);
  EXPECT_EQ(ui_.readiness.size(), 2u);
  const Calls commands = printer_.Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), Cp("RegisterItem Хляб 1302\tБ1.20*1")),
            commands.end());
  // A step that met the fault and later succeeded leaves no message box behind.
  EXPECT_TRUE(ui_.messages.empty());
}

// Each step crossed with both faults, with and without a journaled receipt, gives 16 cases, each
// named after all three.
std::vector<AwayCase> AwayCases() {
  std::vector<AwayCase> cases;
  const std::pair<const char*, const char*> steps[] = {{"Status", "IsOpen"},
                                                       {"Identity", "DeviceSerial"},
                                                       {"TaxNumber", "TaxNumber"},
                                                       {"Probe", "\\128"}};
  const std::pair<const char*, int> faults[] = {{"NoAnswer", 0}, {"PaperOut", 0x818080 | 0x30}};
  for (const auto& [stepName, step] : steps) {
    for (const auto& [faultName, status] : faults) {
      for (bool journaled : {false, true}) {
        cases.push_back(AwayCase{std::string(stepName) + faultName + (journaled ? "Journaled" : ""),
                                 step, status, journaled});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Steps, PrinterAwayAtStartUp, ::testing::ValuesIn(AwayCases()),
                         [](const auto& info) { return CaseName(info); });

TEST_F(Connecting, IdentityWithoutAPrinterObjectFails) {
  bridge_.SetPrinter(nullptr);
  try {
    bridge_.ReadDeviceIdentity();
    FAIL() << "no exception";
  } catch (const BridgeError& error) {
    // Without a printer object, ReadDeviceIdentity throws a BridgeError with the no-connection
    // text instead of calling the printer.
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
  // These cases give true when the reply holds byte 0xC0 or when the probe command is refused. A
  // reply of other high bytes, or an empty one, gives false.
  EXPECT_EQ(bridge_.ProbeCodeTable(), GetParam().probe);
  // Connected is cleared so that StartUp reconnects and runs the probe again, then sets
  // useDosCodeTable to the opposite of its answer.
  bridge_.SetDeviceConnected(false);
  bridge_.StartUp();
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
