// The sales-file queue: a file that cannot be printed now never holds back the
// others, a file that cannot be printed as it stands is set aside unprinted, only
// complete files print, lines added during printing survive, UTF-8 files print.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/bridge/bridge_fixture.h"
#include "bridge/core/sales_file.h"

namespace kestrell {
namespace {

using testing::BridgeTest;
using testing::Cp;
using testing::EntryNames;
using testing::ReadBytes;
using testing::WriteBytes;

const std::vector<std::string> kGoodSale = {"S,1,a,b,__;Хляб;1.20;2;", "T,1,a,b,__;1;2.40;"};

struct BadFile {
  const char* name;
  std::string bytes;     // code page 1251 unless said otherwise
  bool rejected;         // moved to otkazani; otherwise it stays where it is
  bool said = rejected;  // one message; a file that may still be written gets none
};
void PrintTo(const BadFile& c, std::ostream* out) { *out << c.name; }

std::string Binary() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

class ABadFileBeforeAGoodOne : public BridgeTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(ABadFileBeforeAGoodOne, DoesNotHoldItBack) {
  WriteBytes(SalesFile("a-bad"), GetParam().bytes);
  WriteSalesFile("b-good", kGoodSale);
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Moved);
  EXPECT_EQ(printer_.Commands(),
            CpList({"OpenFiscalReceipt 1,40729,1", "RegisterItem Хляб\tБ1.20*2", "Total \tP2.40",
                    "CloseFiscalReceipt"}));
  EXPECT_TRUE(std::filesystem::exists(Processed("b-good")));
  const PassOutcome later = GetParam().rejected ? PassOutcome::NoFile : PassOutcome::NothingToPrint;
  EXPECT_EQ(bridge_.Tick(), later);
  EXPECT_EQ(bridge_.Tick(), later);
  EXPECT_EQ(printer_.Commands().size(), 4u);
  if (GetParam().said) {
    // One message about the file, naming it, told without holding up the pass.
    ASSERT_EQ(ui_.notices.size(), 1u);
    EXPECT_EQ(ui_.messages, ui_.notices);
    EXPECT_NE(ui_.notices[0].text.find("a-bad"), std::string::npos);
  } else {
    EXPECT_TRUE(ui_.messages.empty());
  }
  if (GetParam().rejected) {
    EXPECT_EQ(ReadBytes(watched_.path() / "otkazani" / "a-bad"), GetParam().bytes);
    EXPECT_FALSE(std::filesystem::exists(SalesFile("a-bad")));
  } else {
    EXPECT_EQ(ReadBytes(SalesFile("a-bad")), GetParam().bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ABadFileBeforeAGoodOne,
    ::testing::Values(
        BadFile{"Empty", "", false}, BadFile{"Binary", Binary(), false},
        BadFile{"UnknownLineLetters", "X,1,a,b,__;x;\r\nY,1,a,b,__;1;\r\n", false},
        BadFile{"PrintedPutBack", Cp("S,1,a,b,OK;Хляб;1.20;2;\r\nT,1,a,b,OK;1;2.40;\r\n"), false,
                true},
        BadFile{"NoTotalYet", Cp("S,1,a,b,__;Хляб;1.20;2;\r\n"), false},
        BadFile{"CutTotalLine", Cp("S,1,a,b,__;Хляб;1.20;2;\r\nT,1,a,b,__;1;2"), false},
        BadFile{"AmountNoNumber", Cp("S,1,a,b,__;Хляб;1.20;2;\r\nT,1,a,b,__;1;2.4x;\r\n"), true},
        BadFile{"ThousandsSeparator", Cp("S,1,a,b,__;Хляб;1.20;2;\r\nT,1,a,b,__;1;1.002,40;\r\n"),
                true},
        BadFile{"PriceNoNumber", Cp("S,1,a,b,__;Хляб;едно;2;\r\nT,1,a,b,__;1;2.40;\r\n"), true},
        BadFile{"QuantityMissing", Cp("S,1,a,b,__;Хляб;1.20;\r\nT,1,a,b,__;1;2.40;\r\n"), true},
        BadFile{"PaymentCodeMissing", Cp("S,1,a,b,__;Хляб;1.20;2;\r\nT,1,a,b,__;;2.40;\r\n"), true},
        BadFile{"SaleWithoutTotal", Cp("S,1,a,b,__;Хляб;1.20;2;\r\nC,1,a,b,__;PO;\r\n"), true}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return info.param.name; });

TEST_F(BridgeTest, UnreadableFileIsPassedOverAndMentionedOnce) {
  WriteSalesFile("a-locked", kGoodSale);
  WriteSalesFile("b-good", kGoodSale);
  files_.unreadable.insert("a-locked");
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Moved);
  EXPECT_EQ(bridge_.Tick(), PassOutcome::NothingToPrint);
  EXPECT_EQ(bridge_.Tick(), PassOutcome::NothingToPrint);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_NE(ui_.messages[0].text.find("a-locked"), std::string::npos);
  // Readable again: printed on the next pass.
  files_.unreadable.clear();
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Moved);
  EXPECT_TRUE(std::filesystem::exists(Processed("a-locked")));
}

TEST_F(BridgeTest, RejectedFileMessageNamesTheFileTheLineAndTheReason) {
  WriteSalesFile("bon", {"S,1,a,b,__;Хляб;1.20;2;", "T,1,a,b,__;1;2.4x;"});
  EXPECT_EQ(bridge_.Tick(), PassOutcome::NothingToPrint);
  EXPECT_TRUE(printer_.Commands().empty());
  ASSERT_EQ(ui_.messages.size(), 1u);
  const std::string& message = ui_.messages[0].text;
  for (const std::string& part :
       {std::string("bon"), Cp("ред 2"), std::string("2.4x"), std::string("otkazani")}) {
    EXPECT_NE(message.find(part), std::string::npos) << part;
  }
}

// A second file of a rejected name is kept beside the first, not over it.
TEST_F(BridgeTest, RejectedFilesAreNeverOverwritten) {
  WriteSalesFile("bon", {"T,1,a,b,__;1;x;"});
  bridge_.Tick();
  WriteSalesFile("bon", {"T,1,a,b,__;1;y;"});
  bridge_.Tick();
  EXPECT_EQ(EntryNames(watched_.path() / "otkazani").size(), 2u);
}

// A file the system reports renamed in, or one an earlier pass read as it is now, is
// complete: no second look. Any other is looked at twice, 20 ms apart.
TEST_F(BridgeTest, SecondLookOnlyAtAFileNotKnownSettled) {
  WriteSalesFile("a-renamed", kGoodSale);
  bridge_.FileSettled("a-renamed");
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Moved);
  EXPECT_TRUE(sleeper_.pauses.empty());
  WriteSalesFile("b-written", kGoodSale);
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Moved);
  EXPECT_EQ(sleeper_.pauses, (std::vector<int>{20}));
  // The mark is used once: a file of the same name written later is looked at twice.
  bridge_.FileSettled("c-again");
  WriteSalesFile("c-again", {"S,1,a,b,__;Хляб;1.20;2;"});
  EXPECT_EQ(bridge_.Tick(), PassOutcome::NothingToPrint);
  WriteSalesFile("c-again", kGoodSale);
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Moved);
  EXPECT_EQ(sleeper_.pauses, (std::vector<int>{20, 20}));
}

TEST_F(BridgeTest, CutTotalLinePrintsOnceItIsWhole) {
  WriteBytes(SalesFile("bon"), Cp("S,1,a,b,__;Хляб;5.15;1;\r\nT,1,a,b,__;1;5"));
  EXPECT_EQ(bridge_.Tick(), PassOutcome::NothingToPrint);
  EXPECT_TRUE(printer_.Commands().empty());
  WriteBytes(SalesFile("bon"), Cp("S,1,a,b,__;Хляб;5.15;1;\r\nT,1,a,b,__;1;5.15;\r\n"));
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Moved);
  EXPECT_EQ(printer_.Commands()[2], "Total \tP5.15");
}

// A sleeper during whose pause the cash register writes on.
class WritingSleeper : public testing::RecordingSleeper {
 public:
  std::function<void()> duringPause;
  void Sleep(int milliseconds) override {
    RecordingSleeper::Sleep(milliseconds);
    if (duringPause) std::exchange(duringPause, nullptr)();
  }
};

TEST_F(BridgeTest, FileThatChangesBetweenTwoLooksWaitsForALaterPass) {
  WritingSleeper sleeper;
  Bridge bridge(SettingsWithoutUnp(), ui_, clock_, sleeper, files_);
  bridge.SetPrinter(&printer_);
  bridge.SetDeviceConnected(true);
  WriteSalesFile("bon", kGoodSale);
  sleeper.duringPause = [&] {
    WriteSalesFile("bon", {kGoodSale[0], kGoodSale[1], "P,1,a,b,__;още;"});
  };
  EXPECT_EQ(bridge.Tick(), PassOutcome::NothingToPrint);
  EXPECT_TRUE(printer_.Commands().empty());
  EXPECT_EQ(bridge.Tick(), PassOutcome::Moved);
}

TEST_F(BridgeTest, FooterAddedDuringPrintingIsKept) {
  testing::InterruptedPrinter printer;
  bridge_.SetPrinter(&printer);
  WriteSalesFile("bon", kGoodSale);
  printer.trigger = "CloseFiscalReceipt";  // the cash register adds to the file being printed
  printer.beforeCommand = [&] {
    std::ofstream(SalesFile("bon"), std::ios::binary | std::ios::app)
        << Cp("P,1,a,b,__;Лека нощ;\r\n");
  };
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Moved);
  EXPECT_EQ(SplitSalesText(ReadBytes(Processed("bon"))),
            CpList({"S,1,a,b,OK;Хляб;1.20;2;", "T,1,a,b,OK;1;2.40;", "P,1,a,b,__;Лека нощ;"}));
}

TEST_F(BridgeTest, SaleAddedDuringPrintingIsPrintedOnTheNextPass) {
  testing::InterruptedPrinter printer;
  bridge_.SetPrinter(&printer);
  WriteSalesFile("bon", kGoodSale);
  printer.trigger = "CloseFiscalReceipt";  // the cash register adds to the file being printed
  printer.beforeCommand = [&] {
    std::ofstream(SalesFile("bon"), std::ios::binary | std::ios::app)
        << Cp("S,1,a,b,__;Мляко;0.90;1;\r\nT,1,a,b,__;1;0.90;\r\n");
  };
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Moved);
  EXPECT_TRUE(std::filesystem::exists(SalesFile("bon"))) << "stays for the added sale";
  printer.calls.clear();
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Moved);
  EXPECT_EQ(printer.Commands(),
            CpList({"OpenFiscalReceipt 1,40729,1", "RegisterItem Мляко\tБ0.90*1", "Total \tP0.90",
                    "CloseFiscalReceipt"}));
  EXPECT_EQ(SplitSalesText(ReadBytes(Processed("bon"))),
            CpList({"S,1,a,b,OK;Хляб;1.20;2;", "T,1,a,b,OK;1;2.40;", "S,1,a,b,OK;Мляко;0.90;1;",
                    "T,1,a,b,OK;1;0.90;"}));
}

TEST_F(BridgeTest, Utf8FilesPrintInCodePage1251AndKeepTheirBytes) {
  for (const std::string& mark : {std::string("\xEF\xBB\xBF"), std::string()}) {
    printer_.calls.clear();
    const std::string utf8 = mark + "S,1,a,b,__;Хляб;1.20;2;\r\nT,1,a,b,__;1;2.40;\r\n";
    WriteBytes(SalesFile("bon"), utf8);
    EXPECT_EQ(bridge_.Tick(), PassOutcome::Moved);
    EXPECT_EQ(printer_.Commands()[1], Cp("RegisterItem Хляб\tБ1.20*2"));
    EXPECT_EQ(ReadBytes(Processed("bon")),
              mark + "S,1,a,b,OK;Хляб;1.20;2;\r\nT,1,a,b,OK;1;2.40;\r\n");
  }
}

TEST(SalesFileDecoding, EncodingAndCompleteLines) {
  const SalesFileContent cp = DecodeSalesFile(Cp("S;Хляб;\r\nT;1"));
  EXPECT_EQ(cp.encoding, SalesFileEncoding::Cp1251);
  EXPECT_EQ(cp.lines, (SalesLines{Cp("S;Хляб;")}));
  EXPECT_EQ(cp.completeLength, 9u);
  const SalesFileContent utf8 = DecodeSalesFile("S;Хляб;\nT;1;\r");
  EXPECT_EQ(utf8.encoding, SalesFileEncoding::Utf8);
  EXPECT_EQ(utf8.lines, (SalesLines{Cp("S;Хляб;"), "T;1;"}));
  EXPECT_EQ(DecodeSalesFile("plain ascii\n").encoding, SalesFileEncoding::Cp1251);
  // The register is still writing the next line and has put down half of a letter.
  const std::string cutLetter = std::string("S;Хляб;\r\nT;Х").substr(0, 16);
  const SalesFileContent cut = DecodeSalesFile(cutLetter);
  EXPECT_EQ(cut.encoding, SalesFileEncoding::Utf8);
  EXPECT_EQ(cut.lines, (SalesLines{Cp("S;Хляб;")}));
  EXPECT_EQ(cut.lines, DecodeSalesFile(cutLetter.substr(0, cut.completeLength)).lines);
}

TEST(SalesNumbers, PointOrCommaAndNothingElse) {
  double value = 0;
  for (const char* good : {"2.40", "2,40", " 2,4 ", "+1", "-0.5", "10"})
    EXPECT_TRUE(ReadSalesNumber(good, value)) << good;
  EXPECT_TRUE(ReadSalesNumber("2,40", value));
  EXPECT_DOUBLE_EQ(value, 2.40);
  for (const char* bad : {"", "2.4x", "1,234.50", "1.234,50", "1 234", "abc", "2..4"}) {
    EXPECT_FALSE(ReadSalesNumber(bad, value)) << bad;
  }
}

}  // namespace
}  // namespace kestrell
