// Unique sale numbers (UNP), reversal receipts and the receipt ledger, judged by what
// a modelled printer was sent and kept and by the files the bridge leaves.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/core/bridge.h"
#include "tests/bridge/bridge_fixture.h"
#include "tests/support/case_name.h"

namespace kestrell {
namespace {

using testing::Cp;
using testing::ReadBytes;
using testing::WriteBytes;

// The fields after the header are the reason 2, the receipt number 7, the date and time, the
// fiscal memory FM123456 and the UNP of the sale being reversed.
const char kReversalLine[] = "R,1,a,b,__;2;7;01-03-24 09:05:00;FM123456;DT000001-0001-0000007;";
// The total pays 2.40 with code 1, the same as the sale line's 1.20 times 2.
const std::vector<std::string> kSale = {"S,1,a,b,__;Хляб;1.20;2;", "T,1,a,b,__;1;2.40;"};

// Takes the lines by value, so the caller's vector is left unchanged. In nested calls the
// outermost call's line ends up first.
std::vector<std::string> With(std::vector<std::string> lines, const std::string& first) {
  lines.insert(lines.begin(), first);
  return lines;
}

class Unp : public testing::ModelPrinterTest {
 protected:
  // The counter file is named after the printer serial DT000001.
  std::string Counter() const { return ReadBytes(BridgeFile("unp-DT000001.counter")); }
  std::string LastUnp() const {
    return printer_.closed.empty() ? std::string() : printer_.closed.back().unp;
  }
};

// --- What a receipt is opened with ----------------------------------------------

struct OpeningCase {
  const char* name;
  std::vector<std::string> lines;
  // This is the whole first command the printer must receive, UNP included.
  std::string opening;
  bool unp;  // "UNP"
  int operatorNumber;
  std::string operatorCode;  // "KodNaOperatora"
};
TALLERIN_CASE_PRINTER(OpeningCase)

class WhatAReceiptIsOpenedWith : public Unp, public ::testing::WithParamInterface<OpeningCase> {};

// The opening carries the UNP and nothing else is sent or asked: the lines print as
// without one, and the U and R lines end marked with the others.
TEST_P(WhatAReceiptIsOpenedWith, OpeningAndNothingMore) {
  // Starts from the fixture's settings, then changes only the keys under test.
  BridgeSettings settings = StartSettings();
  settings.uniqueSaleNumbers = GetParam().unp;
  settings.operatorNumber = GetParam().operatorNumber;
  settings.operatorCode = GetParam().operatorCode;
  std::unique_ptr<Bridge> bridge = StartBridge(settings);
  WriteSalesFile("bon", GetParam().lines);
  // Contacts made during start-up are taken out, so that only this pass is counted.
  const int contactsBefore = printer_.contacts;
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  const std::vector<std::string> expected = {GetParam().opening, Cp("RegisterItem Хляб\tБ1.20*2"),
                                             "Total \tP2.40", "CloseFiscalReceipt"};
  EXPECT_EQ(printer_.commands, expected);
  // Four contacts for four commands means no status question went to the printer during the pass.
  EXPECT_EQ(printer_.contacts - contactsBefore, 4) << "a question the printer was asked";
  EXPECT_EQ(printer_.FiscalReceiptsClosed(), 1);
  // The U and R lines count as handled too, so no line of the moved file stays pending.
  for (const std::string& line : SplitSalesText(ReadBytes(Processed("bon")))) {
    EXPECT_FALSE(IsLinePending(line)) << line;
  }
}

// A made UNP is serial, operator and count. Operator 1 gives "0001" and operator 12 gives "0012",
// an operator code of its own replaces that part, and the first count is "0000001". A U line's UNP
// is used as given. A reversal appends S, the reason, the receipt number, the date and the fiscal
// memory. With the key off, the opening carries no UNP, even when a U line gives one.
INSTANTIATE_TEST_SUITE_P(
    Table, WhatAReceiptIsOpenedWith,
    ::testing::Values(
        OpeningCase{"MadeOfSerialOperatorAndCount", kSale,
                    "OpenFiscalReceipt 1,40729,1,DT000001-0001-0000001", true, 1, ""},
        OpeningCase{"OperatorCodeFromTheOperatorNumber", kSale,
                    "OpenFiscalReceipt 12,40729,1,DT000001-0012-0000001", true, 12, ""},
        OpeningCase{"OperatorCodeOfItsOwn", kSale,
                    "OpenFiscalReceipt 1,40729,1,DT000001-KS07-0000001", true, 1, "KS07"},
        OpeningCase{"GivenByAULine", With(kSale, "U,1,a,b,__;DT000001-KS01-0000042;"),
                    "OpenFiscalReceipt 1,40729,1,DT000001-KS01-0000042", true, 1, ""},
        OpeningCase{"ReversalOfTheSaleItNames", With(kSale, kReversalLine),
                    "OpenFiscalReceipt 1,40729,1,DT000001-0001-0000007,S,2,7,01-03-24 "
                    "09:05:00,FM123456",
                    true, 1, ""},
        OpeningCase{"KeyOffOpensAsBefore", kSale, "OpenFiscalReceipt 1,40729,1", false, 1, ""},
        OpeningCase{"KeyOffSendsNoUnpOfAULine", With(kSale, "U,1,a,b,__;DT000001-KS01-0000042;"),
                    "OpenFiscalReceipt 1,40729,1", false, 1, ""}),
    CaseName<::testing::TestParamInfo<OpeningCase>>);

// --- Lines that cannot open a receipt --------------------------------------------

struct BadLineCase {
  const char* name;
  std::vector<std::string> lines;
  std::size_t line;    // from 1
  std::string reason;  // UTF-8, a part of the message
  bool unp;
};
TALLERIN_CASE_PRINTER(BadLineCase)

class ALineThatCannotOpenAReceipt : public Unp,
                                    public ::testing::WithParamInterface<BadLineCase> {};

// The file must go to "otkazani" byte for byte without one command sent. The single message names
// the file, the line and the reason.
TEST_P(ALineThatCannotOpenAReceipt, SetsTheFileAsideUnprinted) {
  BridgeSettings settings = StartSettings();
  settings.uniqueSaleNumbers = GetParam().unp;
  std::unique_ptr<Bridge> bridge = StartBridge(settings);
  WriteSalesFile("bon", GetParam().lines);
  // The bytes are read before the pass, because the pass moves the file.
  const std::string bytes = ReadBytes(SalesFile("bon"));
  EXPECT_EQ(bridge->Tick(), PassOutcome::NothingToPrint);
  EXPECT_TRUE(printer_.commands.empty());
  EXPECT_EQ(ReadBytes(watched_.path() / "otkazani" / "bon"), bytes);
  ASSERT_EQ(ui_.messages.size(), 1u);
  for (const std::string& part :
       {std::string("bon"), Cp("ред " + std::to_string(GetParam().line)), Cp(GetParam().reason)}) {
    EXPECT_NE(ui_.messages[0].text.find(part), std::string::npos) << part;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ALineThatCannotOpenAReceipt,
    ::testing::Values(
        BadLineCase{"UnpOfAnotherPrinter", With(kSale, "U,1,a,b,__;XX000001-0001-0000001;"), 1,
                    "друга каса", true},
        BadLineCase{"UnpOfAnotherForm", With(kSale, "U,1,a,b,__;DT000001-0001-000001;"), 1,
                    "XXXXXXXX-ZZZZ-NNNNNNN", true},
        BadLineCase{"UnpNumberZero", With(kSale, "U,1,a,b,__;DT000001-0001-0000000;"), 1, "0000000",
                    true},
        BadLineCase{"UnpMissing", With(kSale, "U,1,a,b,__;"), 1, "УНП", true},
        BadLineCase{"TwoUnps",
                    With(With(kSale, "U,1,a,b,__;DT000001-0001-0000002;"),
                         "U,1,a,b,__;DT000001-0001-0000001;"),
                    2, "втори ред U", true},
        BadLineCase{"ReversalReasonUnknown",
                    With(kSale, "R,1,a,b,__;3;7;01-03-24 09:05:00;FM123456;DT000001-0001-0000007;"),
                    1, "'3'", true},
        BadLineCase{"ReversalReceiptNumberZero",
                    With(kSale, "R,1,a,b,__;1;0;01-03-24 09:05:00;FM123456;DT000001-0001-0000007;"),
                    1, "'0'", true},
        BadLineCase{"ReversalDateNoDay",
                    With(kSale, "R,1,a,b,__;1;7;30-02-24 09:05:00;FM123456;DT000001-0001-0000007;"),
                    1, "30-02-24 09:05:00", true},
        BadLineCase{"ReversalFiscalMemoryOfAnotherForm",
                    With(kSale, "R,1,a,b,__;1;7;01-03-24 09:05:00;FM-12345;DT000001-0001-0000007;"),
                    1, "FM-12345", true},
        BadLineCase{"ReversalWithoutTheSaleUnp",
                    With(kSale, "R,1,a,b,__;1;7;01-03-24 09:05:00;FM123456;"), 1, "пет полета",
                    true},
        BadLineCase{"ReversalOfAnotherPrintersSale",
                    With(kSale, "R,1,a,b,__;1;7;01-03-24 09:05:00;FM123456;XX000001-0001-0000007;"),
                    1, "друга каса", true},
        BadLineCase{
            "ReversalAfterASale", {kSale[0], kReversalLine, kSale[1]}, 2, "след продажба", true},
        BadLineCase{"ReversalWithoutGoods", {kReversalLine, kSale[1]}, 1, "без стоки", true},
        BadLineCase{"ReversalPayingOutMoreThanItsGoods",
                    {kReversalLine, kSale[0], "T,1,a,b,__;1;5.00;"},
                    3,
                    "5.00",
                    true},
        BadLineCase{"UnpLineInAReversal",
                    With(With(kSale, "U,1,a,b,__;DT000001-0001-0000002;"), kReversalLine), 2,
                    "ред U в сторно", true},
        BadLineCase{"ReversalWithUnpsOff", With(kSale, kReversalLine), 1, "UNP=0", false}),
    CaseName<::testing::TestParamInfo<BadLineCase>>);

// --- A UNP that cannot be used -----------------------------------------------------

struct UnusableCase {
  const char* name;
  std::string named;  // a part of the one message: the key or the file to see to
  bool takesUnp;
  std::string serial;
  std::string operatorCode;
  std::string counter;  // the counter file's text; empty: none
};
TALLERIN_CASE_PRINTER(UnusableCase)

class AUnpThatCannotBeUsed : public Unp, public ::testing::WithParamInterface<UnusableCase> {};

// Said once, and the file waits: nothing is printed without the UNP, nothing twice.
TEST_P(AUnpThatCannotBeUsed, IsSaidOnceAndTheFileWaits) {
  // The model printer is set up before the bridge starts, so start-up already sees these values.
  printer_.takesUnp = GetParam().takesUnp;
  printer_.serial = GetParam().serial;
  // An empty counter text means no counter file is made. Otherwise the directory is created first.
  if (!GetParam().counter.empty()) {
    std::filesystem::create_directories(BridgeFile(""));
    WriteBytes(BridgeFile("unp-DT000001.counter"), GetParam().counter);
  }
  BridgeSettings settings = StartSettings();
  settings.operatorCode = GetParam().operatorCode;
  std::unique_ptr<Bridge> bridge = StartBridge(settings);
  WriteSalesFile("bon", kSale);
  // The second pass fails the same way but adds no message, so the error is said only once.
  EXPECT_EQ(bridge->Tick(), PassOutcome::Failed);
  EXPECT_EQ(bridge->Tick(), PassOutcome::Failed);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].kind, MessageKind::Error);
  EXPECT_NE(ui_.messages[0].text.find(GetParam().named), std::string::npos) << ui_.messages[0].text;
  // The file stays in place, and no receipt was opened, closed or given a UNP.
  EXPECT_TRUE(std::filesystem::exists(SalesFile("bon")));
  EXPECT_FALSE(printer_.ReceiptOpen());
  EXPECT_TRUE(printer_.closed.empty());
  EXPECT_TRUE(printer_.saleUnps.empty());
}

// Each row names the setting key or the file the one message must point to.
INSTANTIATE_TEST_SUITE_P(
    Table, AUnpThatCannotBeUsed,
    ::testing::Values(
        UnusableCase{"PrinterTakesNone", "UNP=0", false, "DT000001", "", ""},
        UnusableCase{"SerialUnfit", "UNP=0", true, "DT-00001", "", ""},
        UnusableCase{"OperatorCodeUnfit", "KodNaOperatora", true, "DT000001", "K-1", ""},
        UnusableCase{"CounterDamaged", "unp-DT000001.counter", true, "DT000001", "", "12x\r\n"}),
    CaseName<::testing::TestParamInfo<UnusableCase>>);

// A printer that takes no UNP: with the key turned off the waiting file prints as it
// did before UNPs, and no number was used.
TEST_F(Unp, RefusedUnpPrintsWithoutOneOnceTheKeyIsOff) {
  // With UNPs on, this printer makes the pass fail. After a restart with the key off, the same
  // file prints with the old opening, and no counter file is ever written.
  printer_.takesUnp = false;
  std::unique_ptr<Bridge> bridge = StartBridge();
  WriteSalesFile("bon", kSale);
  EXPECT_EQ(bridge->Tick(), PassOutcome::Failed);
  BridgeSettings settings = StartSettings();
  settings.uniqueSaleNumbers = false;
  bridge = StartBridge(settings);
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  EXPECT_EQ(printer_.commands.front(), "OpenFiscalReceipt 1,40729,1");
  EXPECT_EQ(printer_.FiscalReceiptsClosed(), 1);
  EXPECT_FALSE(std::filesystem::exists(BridgeFile("unp-DT000001.counter")));
}

// --- The count of the printer's sale numbers ---------------------------------------

// A UNP the cash register gave moves the count on, so that none is made twice; a
// reversal uses none. The count lives on across restarts.
TEST_F(Unp, MadeNumbersFollowTheHighestUsedAcrossRestarts) {
  // File a gets count 1. The U line's count 5 moves the counter to 5. The reversal in c adds no
  // UNP to saleUnps. After the restart, d therefore gets 6, and the file holds "0000006" with a
  // CRLF.
  std::unique_ptr<Bridge> bridge = StartBridge();
  WriteSalesFile("a", kSale);
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  WriteSalesFile("b", With(kSale, "U,1,a,b,__;DT000001-KASA-0000005;"));
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  bridge = StartBridge();
  WriteSalesFile("c", With(kSale, kReversalLine));
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  WriteSalesFile("d", kSale);
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  EXPECT_EQ(printer_.saleUnps,
            (std::vector<std::string>{"DT000001-0001-0000001", "DT000001-KASA-0000005",
                                      "DT000001-0001-0000006"}));
  EXPECT_EQ(Counter(), "0000006\r\n");
}

// The number is counted once the printer opened the receipt; a count that could not
// be written then is written when the receipt is finished, before the next is made.
TEST_F(Unp, CountThatCouldNotBeWrittenIsWrittenOnResume) {
  // Here the pass fails while the receipt is already open on the printer. After a restart the open
  // receipt is finished, and b gets 0000002, so number 1 is never made twice.
  std::unique_ptr<Bridge> bridge = StartBridge();
  WriteSalesFile("a", kSale);
  files_.unwritable.insert("unp-DT000001.counter");
  EXPECT_EQ(bridge->Tick(), PassOutcome::Failed);
  EXPECT_TRUE(printer_.ReceiptOpen());
  files_.unwritable.clear();
  bridge = StartBridge();
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  WriteSalesFile("b", kSale);
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  EXPECT_EQ(printer_.saleUnps,
            (std::vector<std::string>{"DT000001-0001-0000001", "DT000001-0001-0000002"}));
}

// --- The receipt ledger ------------------------------------------------------------

TEST_F(Unp, LedgerHasALineForEveryFiscalReceiptOnly) {
  // The file name holds quotes and a comma, so it is quoted and its quotes are doubled. The
  // text-only file gets no row. In the sale row, the code 2 payment of 1.00 is credit and the
  // remaining 1.40 of 2.40 is cash. The reversal row gets fiscal receipt 2 and carries the UNP of
  // the sale it reverses.
  std::unique_ptr<Bridge> bridge = StartBridge();
  WriteSalesFile("bon \"1\",a.txt", {"S,1,a,b,__;Хляб;1.20;2;", "T,1,a,b,__;2;1.00;"});
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  WriteSalesFile("текст.txt", {"P,1,a,b,__;Само текст;", "T,1,a,b,__;1;;"});
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  WriteSalesFile("сторно.txt", {"R,1,a,b,__;1;1;08-12-26 10:15:30;02000001;DT000001-0001-0000001;",
                                "S,1,a,b,__;Хляб;1.20;1;", "T,1,a,b,__;1;1.20;"});
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  EXPECT_EQ(ReadBytes(BridgeFile(kLedgerFileName)),
            "closed,file,kind,unp,fiscal_receipt,total,cash,credit,fm_serial\r\n"
            "2026-12-08T10:15:30,\"bon \"\"1\"\",a.txt\",sale,DT000001-0001-0000001,1,2.40,1.40,"
            "1.00,02000001\r\n"
            "2026-12-08T10:15:30,сторно.txt,reversal,DT000001-0001-0000001,2,1.20,1.20,0.00,"
            "02000001\r\n");
}

}  // namespace
}  // namespace kestrell
