// The simulator's logic, without a line: frames, letters, the printer model
// the session on its line, repeats, SYN timing and the control commands.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/simulator/printer_rig.h"
#include "tests/support/case_name.h"
#include "tests/support/test_frames.h"
#include "tools/fiscal_printer_sim/codepage.h"
#include "tools/fiscal_printer_sim/control.h"
#include "tools/fiscal_printer_sim/frame.h"
#include "tools/fiscal_printer_sim/printer.h"
#include "tools/fiscal_printer_sim/repeat_detector.h"
#include "tools/fiscal_printer_sim/session.h"
#include "tools/fiscal_printer_sim/syn_wait.h"

namespace simulator = tallerin::simulator;

namespace {

using simulator::FrameReader;
using simulator::Printer;
using simulator::Status;
using simulator_testing::failed;
using simulator_testing::pt;
using simulator_testing::Receipt;
using simulator_testing::Rig;

// Takes ints so byte lists can be written as plain literals without narrowing errors in a braced
// list of unsigned char.
std::vector<unsigned char> bytes(std::initializer_list<int> v) {
  std::vector<unsigned char> out;
  for (int b : v) out.push_back(static_cast<unsigned char>(b));
  return out;
}

// ---- frames ----------------------------------------------------------------

TEST(Frame, ChecksumOfTheStatusRequestExample) {
  // LEN through the 05 sum to 0x25 + 0x20 + 0x4A + 0x58 + 0x05 = 0xEC; as four digits, each nibble
  // plus 0x30, that is 30 30 3E 3C.
  auto covered = bytes({0x25, 0x20, 0x4A, 0x58, 0x05});
  auto cs = simulator::Checksum(covered.data(), covered.size());
  EXPECT_EQ(bytes({0x30, 0x30, 0x3E, 0x3C}), std::vector<unsigned char>(cs.begin(), cs.end()));
}

TEST(Frame, ChecksumKeepsSixteenBits) {
  // Three hundred bytes of 0xFF sum past 16 bits; only 0x2AD4 is kept, whose nibbles 2, A, D, 4
  // plus 0x30 give 32 3A 3D 34.
  std::vector<unsigned char> many(300, 0xFF);  // 76500 = 0x12AD4 -> 0x2AD4
  auto cs = simulator::Checksum(many.data(), many.size());
  EXPECT_EQ(bytes({0x32, 0x3A, 0x3D, 0x34}), std::vector<unsigned char>(cs.begin(), cs.end()));
}

struct ReaderCase {
  const char* name;
  std::vector<unsigned char> input;
  FrameReader::Event last;
};

TALLERIN_CASE_PRINTER(ReaderCase)

class FrameReaderCases : public ::testing::TestWithParam<ReaderCase> {};

// Bytes are fed one at a time as from a line, and a whole input must yield exactly one event,
// either a frame or a refusal.
TEST_P(FrameReaderCases, ReportsFrameOrMalformed) {
  FrameReader r;
  simulator::Request req;
  std::vector<FrameReader::Event> events;
  for (unsigned char b : GetParam().input) {
    auto ev = r.Feed(b, req);
    if (ev != FrameReader::Event::None) events.push_back(ev);
  }
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(GetParam().last, events[0]);
  // Whichever event ended it, the reader must be back outside a frame, ready for the next 01.
  EXPECT_FALSE(r.InFrame());
  if (events[0] == FrameReader::Event::Frame) {
    EXPECT_EQ(0x20, req.seq);
    EXPECT_EQ(0x4A, req.cmd);
    EXPECT_EQ("X", req.data);
  }
}

// From the example frame, each bad case changes one thing: the last checksum digit (3D), the byte
// in place of 05 (06), or the final byte (04 instead of 03). "AfterNoise" shows bytes before the
// 01 are skipped. A request LEN is 0x24 plus the data length, so 0x23 is below even an empty
// request.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameReaderCases,
    ::testing::Values(
        ReaderCase{"Example", bytes({1, 0x25, 0x20, 0x4A, 0x58, 5, 0x30, 0x30, 0x3E, 0x3C, 3}),
                   FrameReader::Event::Frame},
        ReaderCase{
            "AfterNoise",
            bytes({0x16, 0x03, 0x58, 1, 0x25, 0x20, 0x4A, 0x58, 5, 0x30, 0x30, 0x3E, 0x3C, 3}),
            FrameReader::Event::Frame},
        ReaderCase{"BadChecksum", bytes({1, 0x25, 0x20, 0x4A, 0x58, 5, 0x30, 0x30, 0x3E, 0x3D, 3}),
                   FrameReader::Event::Malformed},
        ReaderCase{"NoEndByte", bytes({1, 0x25, 0x20, 0x4A, 0x58, 6, 0x30, 0x30, 0x3E, 0x3D, 3}),
                   FrameReader::Event::Malformed},
        ReaderCase{"NoTerminator", bytes({1, 0x25, 0x20, 0x4A, 0x58, 5, 0x30, 0x30, 0x3E, 0x3C, 4}),
                   FrameReader::Event::Malformed},
        ReaderCase{"LengthTooSmall", bytes({1, 0x23, 0x20, 0x4A}), FrameReader::Event::Malformed}),
    [](const auto& info) { return CaseName(info); });

// A reply lays out as 01, LEN, SEQ, CMD, data, 04, six status bytes, 05, four checksum digits and
// 03; with three data bytes that is 20 bytes.
TEST(Frame, ReplyLayout) {
  Status st{0x80, 0x81, 0x88, 0x80, 0x80, 0x80};
  auto f = simulator::EncodeReply(0x33, 0x4C, "1,2", st);
  ASSERT_EQ(3u + 17u, f.size());
  EXPECT_EQ(0x01, f[0]);
  // A reply's LEN is 0x2B plus the data length, so "1,2" gives 0x2E.
  EXPECT_EQ(0x2B + 3, f[1]);
  EXPECT_EQ(0x33, f[2]);
  EXPECT_EQ(0x4C, f[3]);
  EXPECT_EQ("1,2", std::string(f.begin() + 4, f.begin() + 7));
  EXPECT_EQ(0x04, f[7]);
  EXPECT_EQ(std::vector<unsigned char>(st.begin(), st.end()),
            std::vector<unsigned char>(f.begin() + 8, f.begin() + 14));
  EXPECT_EQ(0x05, f[14]);
  unsigned sum = 0;
  for (int i = 1; i <= 14; ++i) sum += f[i];
  // The checksum covers f[1] through the 05 at f[14]; its 16 bits are written as four nibbles,
  // highest first, each added to 0x30.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(0x30 + ((sum >> (12 - 4 * i)) & 0xF), f[15 + i]);
  EXPECT_EQ(0x03, f[19]);
}

// ---- letters ---------------------------------------------------------------

TEST(Letters, TablesGiveTheSameText) {
  // "Ябълка №1" in code page 1251 and in the printer's table.
  const std::string cp =
      "\xDF\xE1\xFA\xEB\xEA\xE0 \xB9"
      "1";
  const std::string pr =
      "\x9F\xA1\xBA\xAB\xAA\xA0 \xF9"
      "1";
  // The same text maps from either byte table to the same UTF-8 and back to each table's own
  // bytes.
  EXPECT_EQ("Ябълка №1", simulator::LineToUtf8(cp, simulator::TextTable::Cp1251));
  EXPECT_EQ("Ябълка №1", simulator::LineToUtf8(pr, simulator::TextTable::Printer));
  EXPECT_EQ(cp, simulator::Utf8ToLine("Ябълка №1", simulator::TextTable::Cp1251));
  EXPECT_EQ(pr, simulator::Utf8ToLine("Ябълка №1", simulator::TextTable::Printer));
}

// Every byte from 0x80 to 0xFF must survive a round trip through UTF-8, including 0x98, which code
// page 1251 leaves empty.
TEST(Letters, WholeUpperHalfOfCodePage1251) {
  EXPECT_EQ("А", simulator::Cp1251ToUtf8("\xC0"));
  EXPECT_EQ("я", simulator::Cp1251ToUtf8("\xFF"));
  EXPECT_EQ("Ђ", simulator::Cp1251ToUtf8("\x80"));
  // The empty slot 0x98 becomes the control character U+0098 (C2 98), which keeps the round trip
  // below lossless.
  EXPECT_EQ("\xC2\x98", simulator::Cp1251ToUtf8("\x98"));  // no character there
  EXPECT_EQ("ї", simulator::Cp1251ToUtf8("\xBF"));
  for (int b = 0x80; b <= 0xFF; ++b) {
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(one, simulator::Utf8ToCp1251(simulator::Cp1251ToUtf8(one))) << b;
  }
  // A character that code page 1251 lacks comes out as '?'.
  EXPECT_EQ("?", simulator::Utf8ToCp1251("日"));
}

// ---- the printer -----------------------------------------------------------

TEST(Printer, EveryStatusByteHasBitSeven) {
  // Bit 7 of every status byte is set for each reply, including an unknown code (0x7F) and
  // commands given nonsense data.
  Rig rig;
  for (int cmd : {0x4A, 0x30, 0x7F, 0x31}) {
    auto r = rig.run(cmd, "garbage");
    for (unsigned char b : r.status) EXPECT_EQ(0x80, b & 0x80) << cmd;
  }
}

TEST(Printer, WholeReceiptWithVoidAndChange) {
  Rig rig;
  // The open answers "1,1" for the first receipt; while it is open, status[2] masked with 0x28
  // reads 0x08.
  auto open = rig.run(0x30, "3,40729,1");
  ASSERT_FALSE(failed(open));
  EXPECT_EQ("1,1", open.data);
  EXPECT_EQ(0x08, rig.run(0x4A, "X").status[2] & 0x28);
  EXPECT_FALSE(failed(rig.run(0x31, pt("Хляб\tБ1.50*2"))));
  EXPECT_FALSE(failed(rig.run(0x31, pt("Сирене\tВ7.35"))));
  EXPECT_FALSE(failed(rig.run(0x31, pt("Хляб\tБ-1.50"))));
  // Amounts are in stotinki: group Б holds 2 × 1.50 − 1.50 = 150 and group В holds 735, and the
  // total below is 300 + 735 − 150 = 885.
  EXPECT_EQ("1,0,150,735,0,3,1", rig.run(0x67).data);
  EXPECT_EQ("1,3,885,0", rig.run(0x4C, "T").data);
  EXPECT_EQ("8.85,0.00,1.50,7.35,0.00", rig.run(0x33).data);
  // Paying 5.00 of the 8.85 total leaves "D3.85" due; paying 5 more answers "R1.15" change, and
  // the paid field then reads 1000.
  auto partial = rig.run(0x35, "\tN5.00");
  EXPECT_EQ("D3.85", partial.data);
  EXPECT_EQ("0,0,150,735,0,3,1", rig.run(0x67).data);  // paid: no more voids
  EXPECT_EQ("R1.15", rig.run(0x35, "\tP5").data);
  EXPECT_EQ("1,3,885,1000", rig.run(0x4C, "T").data);
  auto close = rig.run(0x38);
  ASSERT_FALSE(failed(close));
  // A close reports some working time, which the session turns into SYN bytes on the line.
  EXPECT_GT(close.workMs, 0);
  EXPECT_EQ(0, rig.run(0x4A, "X").status[2] & 0x28);
  EXPECT_EQ("0,0,0,0", rig.run(0x4C, "T").data);

  EXPECT_TRUE(rig.printed("ОПЕРАТОР 3"));
  EXPECT_TRUE(rig.printed("  2.000 x 1.50"));
  EXPECT_TRUE(rig.printed("СТОРНО Хляб"));
  EXPECT_TRUE(rig.printed("-1.50 Б"));
  EXPECT_TRUE(rig.printed("7.35 В"));
  EXPECT_TRUE(rig.printed("КРЕДИТ"));
  EXPECT_TRUE(rig.printed("РЕСТО"));
  EXPECT_TRUE(rig.printed("1.15"));
  EXPECT_EQ(std::string(42, '='), rig.journal.back());
}

struct BitCase {
  const char* name;
  std::vector<std::pair<int, std::string>> before;
  int cmd;
  std::string data;
  int byte;
  unsigned char bit;
};

TALLERIN_CASE_PRINTER(BitCase)

class PrinterBits : public ::testing::TestWithParam<BitCase> {};

// A refused command sets its own error bit, the summary bit 0x20 in status[0] and answers no data;
// the next status query must be clean again.
TEST_P(PrinterBits, ErrorBitComesWithSummary) {
  Rig rig;
  for (const auto& c : GetParam().before) ASSERT_FALSE(failed(rig.run(c.first, c.second)));
  auto r = rig.run(GetParam().cmd, GetParam().data);
  EXPECT_EQ(GetParam().bit, r.status[GetParam().byte] & GetParam().bit);
  EXPECT_EQ(0x20, r.status[0] & 0x20);
  EXPECT_TRUE(r.data.empty());
  // The error belongs to that one reply.
  EXPECT_FALSE(failed(rig.run(0x4A, "X")));
}

const std::pair<int, std::string> kOpen{0x30, "1,40729,1"};
const std::pair<int, std::string> kNonFiscal{0x26, ""};

// "\x81" is split from the digits that follow because a hex escape would swallow them ("\x811" is
// not the byte 0x81 followed by '1'). Errors of state set 0x02 in status[1], an unknown code sets
// 0x02 in status[0], and bad syntax sets 0x01 in status[0].
INSTANTIATE_TEST_SUITE_P(
    Cases, PrinterBits,
    ::testing::Values(BitCase{"SaleWithNoReceipt",
                              {},
                              0x31,
                              "x\t\x81"
                              "1.00",
                              1,
                              0x02},
                      BitCase{"SecondReceipt", {kOpen}, 0x30, "1,40729,1", 1, 0x02},
                      BitCase{"FiscalInsideNonFiscal", {kNonFiscal}, 0x30, "1,40729,1", 1, 0x02},
                      BitCase{"TextWithNoReceipt", {}, 0x36, "abc", 1, 0x02},
                      BitCase{"NonFiscalTextWithNoReceipt", {}, 0x2A, "abc", 1, 0x02},
                      BitCase{"CloseUnpaid",
                              {kOpen,
                               {0x31,
                                "x\t\x81"
                                "1.00"}},
                              0x38,
                              "",
                              1,
                              0x02},
                      BitCase{"SaleAfterPayment",
                              {kOpen,
                               {0x31,
                                "x\t\x81"
                                "1.00"},
                               {0x35, "\tP0.50"}},
                              0x31,
                              "y\t\x81"
                              "1",
                              1,
                              0x02},
                      BitCase{"ReportWithReceiptOpen", {kOpen}, 0x45, "2", 1, 0x02},
                      BitCase{"DuplicateWithNoReceipt", {}, 0x6D, "1", 1, 0x02},
                      BitCase{"UnknownCode", {}, 0x7F, "", 0, 0x02},
                      BitCase{"UnknownCodeZero", {}, 0x00, "", 0, 0x02},
                      BitCase{"WrongPassword", {}, 0x30, "1,1234,1", 0, 0x01},
                      BitCase{"OperatorSeventeen", {}, 0x30, "17,40729,1", 0, 0x01},
                      BitCase{"OpenWithoutTill", {}, 0x30, "1,40729", 0, 0x01},
                      BitCase{"SaleWithoutTab",
                              {kOpen},
                              0x31,
                              "x\x81"
                              "1.00",
                              0,
                              0x01},
                      BitCase{"SaleLatinGroup", {kOpen}, 0x31, "x\tB1.00", 0, 0x01},
                      BitCase{"SalePriceNotANumber",
                              {kOpen},
                              0x31,
                              "x\t\x81"
                              "1.0a",
                              0,
                              0x01},
                      BitCase{"SaleThreeDecimalPrice",
                              {kOpen},
                              0x31,
                              "x\t\x81"
                              "1.005",
                              0,
                              0x01},
                      BitCase{"SaleZeroQuantity",
                              {kOpen},
                              0x31,
                              "x\t\x81"
                              "1*0",
                              0,
                              0x01},
                      BitCase{"VoidMoreThanSold",
                              {kOpen,
                               {0x31,
                                "x\t\x81"
                                "1.00"}},
                              0x31,
                              "x\t\x81-2.00",
                              0,
                              0x01},
                      BitCase{"TotalUnknownMode", {kOpen}, 0x35, "\tZ1", 0, 0x01},
                      BitCase{"DailyReportBadKind", {}, 0x45, "5", 0, 0x01},
                      BitCase{"ReportByDateBadDate", {}, 0x4F, "320124,010224", 0, 0x01},
                      BitCase{"ReportByBlockReversed", {}, 0x5F, "5,2", 0, 0x01},
                      BitCase{"SetDateNonsense", {}, 0x3D, "99-99-99 10:00", 0, 0x01}),
    [](const auto& info) { return CaseName(info); });

// passwords[4] belongs to operator 5, so index is operator minus one; after that, the default
// password no longer opens for that operator.
TEST(Printer, PasswordPerOperator) {
  simulator::Config cfg;
  cfg.passwords[4] = "1111";
  Rig rig(cfg);
  EXPECT_TRUE(failed(rig.run(0x30, "5,40729,1")));
  EXPECT_FALSE(failed(rig.run(0x30, "5,1111,1")));
}

// The tax group letter is accepted in either table: 0x80 is А in the printer's table and 0xC3 is Г
// in code page 1251. Group А ends at 1 − 0.50 = 50 stotinki and Г at 200, and a comma parses as a
// decimal point.
TEST(Printer, TaxGroupLetterInEitherTable) {
  Rig rig;
  ASSERT_FALSE(failed(rig.run(0x30, "1,40729,1")));
  EXPECT_FALSE(failed(rig.run(0x31,
                              "a\t\x80"
                              "1")));  // А, printer's table
  EXPECT_FALSE(failed(rig.run(0x31,
                              "b\t\xC3"
                              "2")));                   // Г, code page 1251
  EXPECT_FALSE(failed(rig.run(0x31, "c\t\x80-0,50")));  // a comma as the decimal point
  EXPECT_EQ("1,50,0,0,200,3,1", rig.run(0x67).data);
}

// Opening answers "1" and shows 0x20 under mask 0x28 in status[2]; once the receipt is closed, a
// second close is refused.
TEST(Printer, NonFiscalReceipt) {
  Rig rig;
  EXPECT_EQ("1", rig.run(0x26).data);
  EXPECT_EQ(0x20, rig.run(0x4A, "X").status[2] & 0x28);
  EXPECT_FALSE(failed(rig.run(0x2A, pt("Добър ден"))));
  EXPECT_FALSE(failed(rig.run(0x27)));
  EXPECT_EQ(0, rig.run(0x4A, "X").status[2] & 0x28);
  EXPECT_TRUE(rig.printed("Добър ден"));
  EXPECT_TRUE(rig.printed("СЛУЖЕБЕН БОН"));
  EXPECT_TRUE(failed(rig.run(0x27)));
}

// A "2" report zeroes nothing; a "0" report prints, zeroes the day and raises the Z number. The
// "8" report sums all of fiscal memory: 5.50 + 1.00 = 6.50.
TEST(Printer, DailyReportsAndFiscalMemory) {
  Rig rig;
  Receipt(rig, {"x\tБ2.00"});
  Receipt(rig, {"x\tБ3.50"});
  EXPECT_EQ("0,0.00,5.50,0.00,0.00", rig.run(0x45, "2").data);  // X: nothing zeroed
  EXPECT_EQ("1,0.00,5.50,0.00,0.00", rig.run(0x45, "0").data);
  EXPECT_TRUE(rig.printed("ДНЕВЕН ОТЧЕТ С НУЛИРАНЕ"));
  EXPECT_EQ("1,0.00,0.00,0.00,0.00", rig.run(0x45, "2").data);
  Receipt(rig, {"x\tБ1.00"});
  EXPECT_EQ("2,0.00,1.00,0.00,0.00", rig.run(0x45, "0").data);
  EXPECT_EQ("2,0.00,6.50,0.00,0.00", rig.run(0x45, "8").data);  // periodic: whole memory
  EXPECT_EQ(2, rig.printer.zNumber());

  rig.journal.clear();
  // Blocks 2 to 5 hold only Z 2, so one record; both Z reports fall on the clock's date; an empty
  // range answers 0 and prints "НЯМА ЗАПИСИ".
  EXPECT_EQ("1", rig.run(0x49, "2,5").data);  // full, by block
  EXPECT_TRUE(rig.printed("Z № 0002"));
  EXPECT_EQ("2", rig.run(0x4F, "150524,150524").data);  // short, by date (the clock says 15-05-24)
  EXPECT_EQ("0", rig.run(0x5E, "010124,310124").data);
  EXPECT_TRUE(rig.printed("НЯМА ЗАПИСИ"));
}

TEST(Printer, OperatorReportAndDuplicate) {
  Rig rig;
  Receipt(rig, {"x\tБ4.00"});
  rig.journal.clear();
  // A duplicate of the last receipt can be printed once only; the operator report "0" answers like
  // "1" but zeroes the operator's count afterwards.
  EXPECT_FALSE(failed(rig.run(0x6D, "1")));
  EXPECT_TRUE(rig.printed("ДУБЛИКАТ"));
  EXPECT_TRUE(rig.printed("4.00 Б"));
  EXPECT_TRUE(failed(rig.run(0x6D, "1")));  // one copy only
  EXPECT_EQ("1", rig.run(0x6C, "1").data);
  EXPECT_EQ("1", rig.run(0x6C, "0").data);  // zeroes it
  EXPECT_EQ("0", rig.run(0x6C, "1").data);
}

TEST(Printer, DateAndTime) {
  Rig rig;
  auto first = rig.run(0x3E).data;
  // The answer is "DD-MM-YY HH:MM:SS", 17 characters.
  ASSERT_EQ(17u, first.size());
  EXPECT_EQ("15-05-24", first.substr(0, 8));  // noon UTC is that day in every zone
  EXPECT_EQ(' ', first[8]);
  EXPECT_EQ(':', first[11]);
  ASSERT_FALSE(failed(rig.run(0x3D, "01-02-25 08:30:15")));
  EXPECT_EQ("01-02-25 08:30:15", rig.run(0x3E).data);
  // A date alone changes the date and keeps the set time; 0x3F answers in the same form as 0x3E.
  ASSERT_FALSE(failed(rig.run(0x3D, "030325")));  // date only: time kept
  EXPECT_EQ("03-03-25 08:30:15", rig.run(0x3F).data);
}

TEST(Printer, IdentityAndCodeTable) {
  simulator::Config cfg;
  cfg.serial = "AB123456";
  cfg.fmSerial = "99887766";
  cfg.taxNumber = "123456789";
  Rig printerTable(cfg);
  auto id = printerTable.run(0x5A, "0").data;
  EXPECT_EQ(",AB123456,99887766", id.substr(id.size() - 18));
  EXPECT_EQ("123456789,", printerTable.run(0x63).data.substr(0, 10));
  // The probe's text comes in the configured byte table: 0x80 for А in the printer's table, 0xC0
  // in code page 1251, and never the other.
  auto probe = printerTable.run(0x80).data;
  EXPECT_NE(std::string::npos, probe.find('\x80'));  // А in the printer's table
  EXPECT_EQ(std::string::npos, probe.find('\xC0'));

  cfg.table = simulator::TextTable::Cp1251;
  Rig cpTable(cfg);
  probe = cpTable.run(0x80).data;
  EXPECT_NE(std::string::npos, probe.find('\xC0'));
  EXPECT_EQ(std::string::npos, probe.find('\x80'));
}

// Low paper only warns (0x02 in status[2]). Out of paper refuses with 0x01 in status[2] plus 0x10
// and the summary in status[0]. An open cover sets 0x20 in status[1]. Full fiscal memory shows
// 0x30 in status[4] without the summary bit, yet the Z report is refused and the Z number stays 0.
TEST(Printer, ConditionsAndTheirBits) {
  Rig rig;
  auto& c = rig.printer.conditions();
  c.paper = simulator::Conditions::Paper::Low;
  auto r = rig.run(0x4A, "X");
  EXPECT_EQ(0x02, r.status[2] & 0x03);
  EXPECT_FALSE(failed(r));  // little paper is only a warning
  c.paper = simulator::Conditions::Paper::Out;
  r = rig.run(0x30, "1,40729,1");
  EXPECT_EQ(0x01, r.status[2] & 0x01);
  EXPECT_EQ(0x10, r.status[0] & 0x10);
  EXPECT_EQ(0x20, r.status[0] & 0x20);
  EXPECT_FALSE(rig.printer.fiscalOpen());  // nothing printed, nothing opened
  c.paper = simulator::Conditions::Paper::Ok;
  c.coverOpen = true;
  r = rig.run(0x4A, "X");
  EXPECT_EQ(0x20, r.status[1] & 0x20);
  EXPECT_EQ(0x20, r.status[0] & 0x20);
  c.coverOpen = false;
  c.memory = simulator::Conditions::Memory::Full;
  r = rig.run(0x4A, "X");
  EXPECT_EQ(0x30, r.status[4] & 0x30);
  EXPECT_EQ(0x00, r.status[0] & 0x20);
  EXPECT_TRUE(failed(rig.run(0x45, "0")));
  EXPECT_EQ(0, rig.printer.zNumber());
  c.memory = simulator::Conditions::Memory::Ok;
  EXPECT_FALSE(failed(rig.run(0x4A, "X")));
}

TEST(Printer, StateSurvivesARestart) {
  // mkdtemp fills in the Xs in place, so `dir` holds the real path afterwards; it is removed at
  // the end with rm -rf.
  char dir[] = "/tmp/fps-core-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  simulator::Config cfg;
  cfg.statePath = std::string(dir) + "/state";
  {
    Rig rig(cfg);
    Receipt(rig, {"x\tБ2.00"});
    ASSERT_FALSE(failed(rig.run(0x45, "0")));
    Receipt(rig, {"x\tБ0.70"});
  }
  {
    // A second Rig on the same state path must take up the day where the first left it: one Z
    // report, 0.70 in the open day, 2.00 in fiscal memory, and receipt numbers carrying on.
    Rig rig(cfg);
    EXPECT_EQ(1, rig.printer.zNumber());
    EXPECT_EQ("1,0.00,0.70,0.00,0.00", rig.run(0x45, "2").data);  // the day so far
    EXPECT_EQ("1,0.00,2.00,0.00,0.00", rig.run(0x45, "8").data);  // fiscal memory
    EXPECT_EQ("3,3", rig.run(0x30, "1,40729,1").data);
  }
  std::system((std::string("rm -rf ") + dir).c_str());
}

// ---- the session on the line ------------------------------------------------

// Built by the tests' own frame code, not the simulator's.
std::vector<unsigned char> request(unsigned char seq, unsigned char cmd,
                                   const std::string& data = "") {
  // Frames come from the tests' own encoder, so a fault in the simulator's frame code cannot
  // cancel itself out in both directions.
  return testing_support::RequestBytes(seq, cmd, testing_support::ToBytes(data));
}

// Serves as the session's line: writes are recorded, busy time is summed, and the session reads
// `now` as its clock. `rig` and `faults` are declared before `session` so they are built before it
// takes references to them.
struct SessionRig : simulator::LineOutput {
  Rig rig;
  simulator::Faults faults;
  long long now = 0;
  std::vector<std::vector<unsigned char>> written;
  int busyMs = 0;
  simulator::Session session{rig.printer, faults, *this, [this] { return now; }};

  void Write(const std::vector<unsigned char>& b) override { written.push_back(b); }
  void Busy(int ms) override { busyMs += ms; }
  void send(const std::vector<unsigned char>& b) {
    for (unsigned char c : b) session.Receive(c);
  }
};

TEST(Session, AnswersEachFrameAndRefusesABrokenOne) {
  SessionRig s;
  // A status query costs only the ordered SYN time, so busyMs is exactly 40.
  s.faults.synMs = 40;
  s.send(request(0x21, 0x4A, "X"));
  ASSERT_EQ(1u, s.written.size());
  EXPECT_EQ(simulator::EncodeReply(0x21, 0x4A, "", s.rig.printer.status()), s.written[0]);
  EXPECT_EQ(40, s.busyMs);

  auto broken = request(0x22, 0x4A, "X");
  // Byte 5 is where the 05 after the data byte belongs; replacing it makes the frame malformed,
  // which the session answers with a single NAK.
  broken[5] = 'Y';  // where the 05 belongs
  s.send(broken);
  ASSERT_EQ(2u, s.written.size());
  EXPECT_EQ(bytes({0x15}), s.written[1]);

  // A frame cut off mid-way leaves the session inside it until AbandonFrame, which drops the
  // partial frame and answers NAK.
  s.send(bytes({0x01, 0x25, 0x23}));  // the line goes quiet here
  EXPECT_TRUE(s.session.InFrame());
  s.session.AbandonFrame();
  EXPECT_FALSE(s.session.InFrame());
  EXPECT_EQ(bytes({0x15}), s.written.back());
}

TEST(Session, ARepeatedRequestIsAnsweredAgainWithoutRunningTwice) {
  SessionRig s;
  std::size_t answers = 0;
  s.session.OnAnswer([&](const simulator::Request&, const simulator::Reply&,
                         const std::vector<unsigned char>&) { ++answers; });
  s.send(request(0x20, 0x26));
  s.send(request(0x21, 0x2A, "Text"));
  const std::size_t printedOnce = s.rig.journal.size();
  s.now += 1999;
  // At 1999 ms, within the repeat window, the same seq, command and data get the stored reply
  // again. OnAnswer still counts it, but nothing is printed a second time.
  s.send(request(0x21, 0x2A, "Text"));  // the client missed the reply
  ASSERT_EQ(3u, s.written.size());
  EXPECT_EQ(s.written[1], s.written[2]);
  EXPECT_EQ(3u, answers);
  EXPECT_EQ(printedOnce, s.rig.journal.size());
  // The window runs from the last answer, given at 1999; 2000 ms later it has closed, so the text
  // runs and prints again.
  s.now += 2000;
  s.send(request(0x21, 0x2A, "Text"));  // too late to be a repeat: printed again
  EXPECT_GT(s.rig.journal.size(), printedOnce);
}

TEST(Session, FaultsFromTheControlChannel) {
  SessionRig s;
  // The hook runs just before answering, so a NAK ordered there takes this very frame.
  s.session.BeforeAnswer(
      [&] { simulator::ApplyControl("nak 1", s.faults, s.rig.printer.conditions()); });
  s.send(request(0x20, 0x4A, "X"));
  EXPECT_EQ(bytes({0x15}), s.written.back());
  s.session.BeforeAnswer({});
  s.faults.badSum = 1;
  std::size_t answers = 0;
  s.session.OnAnswer([&](const simulator::Request&, const simulator::Reply&,
                         const std::vector<unsigned char>&) { ++answers; });
  s.send(request(0x21, 0x4A, "X"));
  // With badSum set, the written reply differs from a correct encoding, and OnAnswer is not called
  // for it.
  EXPECT_NE(simulator::EncodeReply(0x21, 0x4A, "", s.rig.printer.status()), s.written.back());
  EXPECT_EQ(0u, answers) << "a corrupted reply is not reported as an answer";
  s.faults.silent = 1;
  s.send(request(0x22, 0x4A, "X"));
  // Neither a silent fault nor the off state writes anything.
  EXPECT_EQ(2u, s.written.size());
  s.faults.off = true;
  s.send(request(0x23, 0x4A, "X"));
  EXPECT_EQ(2u, s.written.size());
}

// What the session wrote back for one frame.
enum class Answer { kNothing, kNak, kBadChecksum, kReply };

// Classifies the bytes the session wrote for one frame, checking whether a reply's own checksum is
// right.
Answer AnswerTo(SessionRig& s, const std::vector<unsigned char>& frame) {
  const std::size_t before = s.written.size();
  s.send(frame);
  if (s.written.size() == before) return Answer::kNothing;
  const std::vector<unsigned char>& out = s.written.back();
  if (out == bytes({0x15})) return Answer::kNak;
  // The checksum covers LEN through the 05; its four digits and the 03 follow.
  const auto sum = simulator::Checksum(out.data() + 1, out.size() - 6);
  return std::equal(sum.begin(), sum.end(), out.end() - 5) ? Answer::kReply : Answer::kBadChecksum;
}

int TimesPrinted(const Rig& rig, const std::string& text) {
  return static_cast<int>(
      std::count_if(rig.journal.begin(), rig.journal.end(),
                    [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

struct FaultCase {
  const char* kind;  // the control command
  Answer faulted;    // what the client gets instead of the reply
};

class SessionFaults : public testing::TestWithParam<FaultCase> {};

// A counted fault takes exactly N frames; given a command code, only that
// command's frames, and the others pass untouched.
TEST_P(SessionFaults, TakeTheirCountOfFramesOfTheirCommandOnly) {
  // The fault is ordered twice for command 0x3E. The 0x4A frames between must pass, and a third
  // 0x3E is answered once the count is used up.
  const FaultCase& c = GetParam();
  SessionRig s;
  ASSERT_TRUE(simulator::ApplyControl(std::string(c.kind) + " 2 0x3E", s.faults,
                                      s.rig.printer.conditions()));
  unsigned char seq = 0x20;
  EXPECT_EQ(Answer::kReply, AnswerTo(s, request(seq++, 0x4A, "X")));
  EXPECT_EQ(c.faulted, AnswerTo(s, request(seq++, 0x3E)));
  EXPECT_EQ(Answer::kReply, AnswerTo(s, request(seq++, 0x4A, "X")));
  EXPECT_EQ(c.faulted, AnswerTo(s, request(seq++, 0x3E)));
  EXPECT_EQ(Answer::kReply, AnswerTo(s, request(seq++, 0x3E))) << "only two were ordered";

  ASSERT_TRUE(
      simulator::ApplyControl(std::string(c.kind) + " 1", s.faults, s.rig.printer.conditions()));
  // A count with no command code takes the next frame of any command.
  EXPECT_EQ(c.faulted, AnswerTo(s, request(seq++, 0x4A, "X"))) << "without a code: any command";
  EXPECT_EQ(Answer::kReply, AnswerTo(s, request(seq++, 0x3E)));
}

// Whatever went wrong on the way, the client's retry of the same frame ends with
// one sound reply and the text printed once: a reply lost to a bad checksum is
// given again, a frame refused or ignored is run on the retry.
TEST_P(SessionFaults, TheClientsRetryPrintsTheTextOnce) {
  const FaultCase& c = GetParam();
  SessionRig s;
  // The clock is moved off zero before the first answer; the retry 500 ms later is within the
  // repeat window.
  s.now = 100'000;  // the repeat window runs on the session's clock
  ASSERT_EQ(Answer::kReply, AnswerTo(s, request(0x20, 0x26)));
  ASSERT_TRUE(simulator::ApplyControl(std::string(c.kind) + " 1 0x2A", s.faults,
                                      s.rig.printer.conditions()));
  EXPECT_EQ(c.faulted, AnswerTo(s, request(0x21, 0x2A, "Retried")));
  // Only a bad-checksum fault runs the command, so only then is the text already printed before
  // the retry.
  EXPECT_EQ(c.faulted == Answer::kBadChecksum ? 1 : 0, TimesPrinted(s.rig, "Retried"));
  s.now += 500;
  // After a bad checksum the retry gets the stored reply; after a NAK or silence the retry runs
  // the command for the first time. In every case the text is printed once.
  EXPECT_EQ(Answer::kReply, AnswerTo(s, request(0x21, 0x2A, "Retried")));
  EXPECT_EQ(1, TimesPrinted(s.rig, "Retried"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SessionFaults,
                         testing::Values(FaultCase{"nak", Answer::kNak},
                                         FaultCase{"silent", Answer::kNothing},
                                         FaultCase{"badsum", Answer::kBadChecksum}),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.kind);
                         });

// ---- a repeated request ------------------------------------------------------

struct RepeatCase {
  const char* name;
  simulator::Request first;
  simulator::Request second;
  long long afterMs;  // from the first one's answer
  bool repeat;
};

class RepeatCases : public testing::TestWithParam<RepeatCase> {};

// Ran stores a request and its reply and Answered stamps the time at 10'000. A second request gets
// the stored reply only if it matches and comes within the window.
TEST_P(RepeatCases, SameFrameWithinTheWindowIsARepeat) {
  const RepeatCase& c = GetParam();
  simulator::RepeatDetector repeats;
  simulator::Reply reply;
  reply.data = "41";
  repeats.Ran(c.first, reply);
  repeats.Answered(10'000);
  const simulator::Reply* again = repeats.Repeated(c.second, 10'000 + c.afterMs);
  ASSERT_EQ(c.repeat, again != nullptr);
  if (again != nullptr) {
    EXPECT_EQ("41", again->data);
  }
}

const simulator::Request kText{0x21, 0x2A, "Text"};

// The window is under 2000 ms (1999 repeats, 2000 does not). Seq, command and data must all match,
// and a status query (0x4A) is never served from the store.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatCases,
    testing::Values(RepeatCase{"at_once", kText, kText, 0, true},
                    RepeatCase{"just_within", kText, kText, 1999, true},
                    RepeatCase{"window_over", kText, kText, 2000, false},
                    RepeatCase{"next_sequence", kText, {0x22, 0x2A, "Text"}, 10, false},
                    RepeatCase{"other_command", kText, {0x21, 0x36, "Text"}, 10, false},
                    RepeatCase{"other_data", kText, {0x21, 0x2A, "Tex"}, 10, false},
                    RepeatCase{
                        "a_query_runs_again", {0x21, 0x4A, "X"}, {0x21, 0x4A, "X"}, 10, false}),
    [](const auto& info) { return CaseName(info); });

TEST(Repeats, NothingRunYetIsNoRepeat) {
  simulator::RepeatDetector repeats;
  EXPECT_EQ(nullptr, repeats.Repeated(simulator::Request{}, 0));
}

// The window runs from the last answer: each reply given again opens it anew.
TEST(Repeats, TheWindowRunsFromTheLastAnswer) {
  // After a repeat is answered at 1500, the window runs anew from there: 3400 is 1900 ms on and
  // repeats, 3500 is 2000 ms on and does not.
  simulator::RepeatDetector repeats;
  repeats.Ran(kText, simulator::Reply{});
  repeats.Answered(0);
  ASSERT_NE(nullptr, repeats.Repeated(kText, 1500));
  repeats.Answered(1500);
  EXPECT_NE(nullptr, repeats.Repeated(kText, 3400));
  EXPECT_EQ(nullptr, repeats.Repeated(kText, 3500));
}

TEST(Repeats, AReplyGivenAgainCostsNoWork) {
  SessionRig s;
  s.faults.synMs = 30;
  s.send(request(0x20, 0x26));  // opening a receipt takes the printer a while
  ASSERT_GT(s.busyMs, 30);
  // The first open cost more than the SYN time; its repeat is served from the store and costs only
  // the 30 ms of SYN.
  s.busyMs = 0;
  s.send(request(0x20, 0x26));
  EXPECT_EQ(30, s.busyMs) << "only the ordered SYN time";
}

// ---- SYN while the printer works ----------------------------------------------

// The pauses after each SYN, on a clock that moves on by exactly those pauses.
std::vector<int> SynPauses(int workMs) {
  // The clock advances by each pause in turn, so the pauses add up to the working time; the cap of
  // 100 stops a wait that never ends.
  const long long start = 5'000;
  const simulator::SynWait wait(start, workMs);
  std::vector<int> pauses;
  for (long long now = start; !wait.Over(now) && pauses.size() < 100; now += pauses.back())
    pauses.push_back(wait.PauseMs(now));
  return pauses;
}

TEST(SynWait, OneSynAtOnceThenOneEverySixtyMilliseconds) {
  const struct {
    int workMs;
    std::vector<int> pauses;
  } cases[] = {
      {0, {}}, {1, {1}}, {60, {60}}, {61, {60, 1}}, {250, {60, 60, 60, 60, 10}},
  };
  // Pauses are at most 60 ms, and the last one is the remainder: 250 gives four of 60 and then 10.
  // No working time gives no SYN.
  for (const auto& c : cases) EXPECT_EQ(c.pauses, SynPauses(c.workMs)) << c.workMs;
}

// A write that took long (a slow line) shortens the pause; past the end there is none.
TEST(SynWait, ALateClockShortensThePause) {
  // The wait ends at 1000 + 200 = 1200; at 1150, 50 ms are left, which is less than 60, and past
  // the end the pause is 0. The end itself counts as over.
  const simulator::SynWait wait(1'000, 200);
  EXPECT_EQ(50, wait.PauseMs(1'150));
  EXPECT_EQ(0, wait.PauseMs(1'300));
  EXPECT_FALSE(wait.Over(1'199));
  EXPECT_TRUE(wait.Over(1'200));
}

// ---- control commands ------------------------------------------------------

TEST(Control, Commands) {
  simulator::Faults f;
  simulator::Conditions c;
  EXPECT_TRUE(simulator::ApplyControl("nak 3", f, c));
  EXPECT_TRUE(simulator::ApplyControl("silent 2", f, c));
  EXPECT_TRUE(simulator::ApplyControl("badsum 1", f, c));
  EXPECT_TRUE(simulator::ApplyControl("syn 250", f, c));
  EXPECT_EQ(3, f.nak);
  EXPECT_EQ(2, f.silent);
  EXPECT_EQ(1, f.badSum);
  EXPECT_EQ(250, f.synMs);
  EXPECT_TRUE(simulator::ApplyControl("off", f, c));
  EXPECT_TRUE(f.off);
  EXPECT_TRUE(simulator::ApplyControl("on", f, c));
  EXPECT_FALSE(f.off);
  EXPECT_TRUE(simulator::ApplyControl("paper low", f, c));
  EXPECT_EQ(simulator::Conditions::Paper::Low, c.paper);
  EXPECT_TRUE(simulator::ApplyControl("cover open", f, c));
  EXPECT_TRUE(c.coverOpen);
  EXPECT_TRUE(simulator::ApplyControl("fm full", f, c));
  EXPECT_EQ(simulator::Conditions::Memory::Full, c.memory);
  // Each malformed line is refused and changes nothing, so the values set above remain after all
  // of them.
  for (const char* bad :
       {"nak", "nak x", "nak -1", "paper gone", "cover", "fm", "off 1", "jump", "syn 1 2",
        "nak 2 0x", "nak 2 0x100", "nak 2 x31", "paper out 1", "nak 1 2 3"})
    EXPECT_FALSE(simulator::ApplyControl(bad, f, c)) << bad;
  EXPECT_EQ(3, f.nak);
  EXPECT_EQ(simulator::Faults::kAnyCommand, f.nakCommand);
}

// A fault limited to one command touches only that command's frames.
TEST(Control, FaultForOneCommand) {
  // "56" is decimal for 0x38, so that badsum takes 0x38 frames and not 0x31. Take uses up a count
  // only for a matching command; the two nak counts are gone after two 0x31 frames.
  simulator::Faults f;
  simulator::Conditions c;
  ASSERT_TRUE(simulator::ApplyControl("nak 2 0x31", f, c));
  ASSERT_TRUE(simulator::ApplyControl("badsum 1 56", f, c));
  EXPECT_FALSE(simulator::Faults::Take(f.nak, f.nakCommand, 0x4A));
  EXPECT_TRUE(simulator::Faults::Take(f.nak, f.nakCommand, 0x31));
  EXPECT_TRUE(simulator::Faults::Take(f.nak, f.nakCommand, 0x31));
  EXPECT_FALSE(simulator::Faults::Take(f.nak, f.nakCommand, 0x31));
  EXPECT_FALSE(simulator::Faults::Take(f.badSum, f.badSumCommand, 0x31));
  EXPECT_TRUE(simulator::Faults::Take(f.badSum, f.badSumCommand, 0x38));
}

TEST(Control, LinesAreCutAtNewlinesWhateverTheReadsBring) {
  // Lines are split at newlines whatever the reads bring. A partial line is kept until its newline
  // arrives, the \r is dropped, and blank or whitespace-only lines yield nothing.
  simulator::ControlLineReader reader;
  EXPECT_TRUE(reader.Feed("na", 2).empty());
  const std::string more = "k 1\r\n\n \t\r\nsilent 2\nbad";
  EXPECT_EQ((std::vector<std::string>{"nak 1", "silent 2"}), reader.Feed(more.data(), more.size()));
  EXPECT_EQ((std::vector<std::string>{"badsum 1"}), reader.Feed("sum 1\n", 6));
}

}  // namespace
