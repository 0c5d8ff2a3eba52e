// Command records: the key table, C lines and the records of the report band.
#include "bridge/core/command_records.h"

#include <gtest/gtest.h>

#include "bridge/core/two_digits.h"
#include "tests/bridge/bridge_fixture.h"

namespace kestrell {
namespace {

using testing::BridgeTest;
using testing::Cp;

// A record's text and the exact commands it must send, in order. An empty list means nothing may
// be sent.
struct RecordCase {
  const char* record;
  std::vector<std::string> commands;
};
// gtest uses this to show a case as its record in Printable form, so Cyrillic bytes and ";" do not
// break the test's name.
void PrintTo(const RecordCase& c, std::ostream* out) { *out << testing::Printable(c.record); }

// Every case runs on a fresh bridge with no loaded lines.
class KeyTable : public BridgeTest, public ::testing::WithParamInterface<RecordCase> {};

// The record is run directly, so ExecuteCommand sees only the key's command with its arguments.
TEST_P(KeyTable, RecordSendsItsCommandText) {
  bridge_.RunCommandRecord(GetParam().record, 0);
  EXPECT_EQ(printer_.Commands(), GetParam().commands);
}

// The key is the field after the five comma fields. The arguments that follow are joined by a
// comma and appended after one space. So "FP" with no arguments still sends "\\79 ,", and a
// leading space in the arguments is kept.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTable,
    ::testing::Values(
        RecordCase{"1,1,1,1,1;DOSN", {"\\69 0"}}, RecordCase{"1,1,1,1,1;DFO", {"\\69 1"}},
        RecordCase{"1,1,1,1,1;DOBNS", {"\\69 2"}}, RecordCase{"1,1,1,1,1;PO", {"\\69 8"}},
        RecordCase{"1,1,1,1,1;FP;010524,310524", {"\\79 010524,310524"}},
        RecordCase{"1,1,1,1,1;FP1;010524,310524", {"\\94 010524,310524"}},
        RecordCase{"1,1,1,1,1;BL;5,12", {"\\95 5,12"}},
        RecordCase{"1,1,1,1,1;BL1;5,12", {"\\73 5,12"}}, RecordCase{"1,1,1,1,1;RDOSN", {"\\108 0"}},
        RecordCase{"1,1,1,1,1;RDOBN", {"\\108 1"}},
        RecordCase{"1,1,1,1,1;DATE;150524", {"\\61 150524"}},
        RecordCase{"1,1,1,1,1;DATECUR", {"\\63"}}, RecordCase{"1,1,1,1,1;DATEGET", {"\\62"}},
        RecordCase{"1,1,1,1,1; PO ", {"\\69 8"}},                            // key trimmed
        RecordCase{"1,1,1,1,1;FP; 010524,310524", {"\\79  010524,310524"}},  // args are not
        RecordCase{"1,1,1,1,1;FP", {"\\79 ,"}},
        RecordCase{"1,1,1,1,1;BL;5,12,99;x", {"\\95 5,12"}},  // fields from 9 on ignored
        RecordCase{";;1,1,1,1,1;;DOSN", {"\\69 0"}},          // runs of separators
        RecordCase{"1,1,1,1,1;dosn", {}},                     // case-sensitive
        RecordCase{"1,,1,1,1;DOSN", {}},                      // key would be field 5
        RecordCase{"1,1,1,1,1;UNKNOWN;1", {}}));

using CommandLines = BridgeTest;

// Both commands are sent, but only the line above index 0 is rewritten: its "__" mark becomes
// "OK". The line at index 0 keeps "__".
TEST_F(CommandLines, LineIsMarkedOnlyAboveIndexZero) {
  LoadLines({"C,1,a,b,__;DATEGET;", "C,1,a,b,__;DATECUR;"});
  bridge_.RunReceiptLines();
  EXPECT_EQ(printer_.Commands(), CpList({"\\62", "\\63"}));
  EXPECT_EQ(bridge_.salesLines()[0], "C,1,a,b,__;DATEGET;");
  EXPECT_EQ(bridge_.salesLines()[1], "C,1,a,b,OK;DATECUR;");
}

// The unknown key sends nothing. The sale line before it left a result of 0, so the line is still
// marked OK.
TEST_F(CommandLines, UnknownKeyKeepsTheLastResultAndIsMarkedAfterASuccess) {
  LoadLines({"S,1,a,b,__;x;1;1;", "C,1,a,b,__;NOSUCH;"});
  bridge_.RunReceiptLines();
  EXPECT_EQ(bridge_.salesLines()[1], "C,1,a,b,OK;NOSUCH;");
}

// DATEGET returns 5, and a non-zero result leaves its own line unmarked. NOSUCH keeps that 5, so
// its line stays unmarked as well.
TEST_F(CommandLines, UnknownKeyAfterANonZeroResultStaysUnmarked) {
  printer_.results["\\62"] = 5;
  LoadLines({"P,1,a,b,__;x;", "C,1,a,b,__;DATEGET;", "C,1,a,b,__;NOSUCH;"});
  bridge_.RunReceiptLines();
  EXPECT_EQ(bridge_.LastCommandResult(), 5);
  EXPECT_EQ(bridge_.salesLines()[1], "C,1,a,b,__;DATEGET;");
  EXPECT_EQ(bridge_.salesLines()[2], "C,1,a,b,__;NOSUCH;");
}

// DOSN throws after DATEGET returned 4. LastCommandResult stays 4, the DOSN line keeps "__", and
// the last P line is never sent.
TEST_F(CommandLines, FailingCommandKeepsTheLastResultAndMarksNothing) {
  printer_.results["\\62"] = 4;
  printer_.failingCommands["\\69 0"] = Cp("Няма хартия");
  LoadLines({"P,1,a,b,__;x;", "C,1,a,b,__;DATEGET;", "C,1,a,b,__;DOSN;", "P,1,a,b,__;y;"});
  EXPECT_THROW(bridge_.RunReceiptLines(), PrinterError);
  EXPECT_EQ(bridge_.LastCommandResult(), 4);
  EXPECT_EQ(bridge_.salesLines()[2], "C,1,a,b,__;DOSN;");
  EXPECT_EQ(printer_.Commands(), CpList({"FiscalText x", "\\62", "\\69 0"}));
}

// With the DOS table on, the Cyrillic argument goes through EncodeForDos before the key's command
// prefix is added.
TEST_F(CommandLines, DosTableLowersCyrillicArguments) {
  bridge_.settings().useDosCodeTable = true;
  bridge_.RunCommandRecord(Cp("1,1,1,1,1;DATE;Дата"), 0);
  EXPECT_EQ(printer_.Commands(), (std::vector<std::string>{"\\61 " + EncodeForDos(Cp("Дата"))}));
}

// An empty CalendarDate formats as 301299. Block numbers are trimmed of spaces. FormatDdMmYy puts
// day, month and two-digit year in that order: 9 Dec 2000 gives "091200".
TEST(ReportBand, ButtonsBuildTheirRecords) {
  EXPECT_EQ(ReportButtonRecord("btnDOSN"), "1,1,1,1,1;DOSN");
  EXPECT_EQ(ReportButtonRecord("btnDOBNS"), "1,1,1,1,1;DOBNS");
  EXPECT_EQ(ReportButtonRecord("btnPO"), "1,1,1,1,1;PO");
  const CalendarDate may1{2024, 5, 1}, may31{2024, 5, 31};
  EXPECT_EQ(DateRangeRecord(RangeReportType::Short, may1, may31), "1,1,1,1,1;FP;010524,310524");
  EXPECT_EQ(DateRangeRecord(RangeReportType::Full, may1, may31), "1,1,1,1,1;FP1;010524,310524");
  EXPECT_EQ(DateRangeRecord(RangeReportType::Short, CalendarDate{}, may31),
            "1,1,1,1,1;FP;301299,310524");  // an empty date edit
  EXPECT_EQ(BlockRangeRecord(RangeReportType::Short, " 5 ", "12"), "1,1,1,1,1;BL;5,12");
  EXPECT_EQ(BlockRangeRecord(RangeReportType::Full, "5", " 12"), "1,1,1,1,1;BL1;5,12");
  EXPECT_EQ(FormatDdMmYy(CalendarDate{2000, 12, 9}), "091200");
}

// Dates and time stamps take the last two digits of each field, zero-padded.
TEST(TwoDigits, LastTwoDecimalDigits) {
  // Negative values wrap around: -5 gives "95" and -100 gives "00".
  const std::pair<int, const char*> cases[] = {{0, "00"},    {7, "07"},   {42, "42"},
                                               {99, "99"},   {100, "00"}, {2024, "24"},
                                               {1999, "99"}, {-5, "95"},  {-100, "00"}};
  for (const auto& [value, digits] : cases) EXPECT_EQ(TwoDigits(value), digits) << value;
}

// A missing argument is left out together with its separator. Two arguments are joined by a comma,
// as in "5,12".
TEST(ReportBand, KeyRecordsOfTheHeadlessBridge) {
  EXPECT_EQ(KeyRecord("PO", std::nullopt, std::nullopt), "1,1,1,1,1;PO");
  EXPECT_EQ(KeyRecord("DATE", "150524", std::nullopt), "1,1,1,1,1;DATE;150524");
  EXPECT_EQ(KeyRecord("BL1", "5", "12"), "1,1,1,1,1;BL1;5,12");
}

using ButtonRuns = BridgeTest;

// Records built for buttons send their reports without marking the loaded sale line, which keeps
// "__".
TEST_F(ButtonRuns, ButtonRecordsSendTheirReportsAndMarkNothing) {
  LoadLines({"S,1,a,b,__;x;1;1;"});
  bridge_.RunCommandRecord(ReportButtonRecord("btnDOBNS"), 0);
  bridge_.RunCommandRecord(
      DateRangeRecord(RangeReportType::Full, CalendarDate{2024, 5, 1}, CalendarDate{2024, 5, 31}),
      0);
  bridge_.RunCommandRecord(BlockRangeRecord(RangeReportType::Short, "5", "12"), 0);
  EXPECT_EQ(printer_.Commands(), CpList({"\\69 2", "\\94 010524,310524", "\\95 5,12"}));
  EXPECT_EQ(bridge_.salesLines()[0], "S,1,a,b,__;x;1;1;");
}

}  // namespace
}  // namespace kestrell
