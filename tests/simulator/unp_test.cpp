// Unique sale numbers (UNP) on fiscal receipts, and reversal receipts that take
// back a receipt named by its references.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/simulator/printer_rig.h"
#include "tests/support/case_name.h"
#include "tools/fiscal_printer_sim/printer.h"

namespace {

using simulator_testing::failed;
using simulator_testing::Line;
using simulator_testing::LinesAfterOpening;
using simulator_testing::pt;
using simulator_testing::Receipt;
using simulator_testing::Rig;
using simulator_testing::RowValue;

const std::string kUnp = "SM000001-0001-0000001";  // the default serial is SM000001
const std::string kSale = "1,40729,1," + kUnp;
// The reversal of the first receipt of 15-05-24 (fiscal memory 55000001), a refund.
const std::string kRefund = kSale + ",S,1,000001,15-05-24 12:00:00,55000001";

// ---- the opening ------------------------------------------------------------

struct OpeningCase {
  const char* name;
  std::string data;  // of the opening, 0x30
  bool opens;
  std::vector<std::string> lines;  // printed after the receipt numbers
};

TALLERIN_CASE_PRINTER(OpeningCase)

class Openings : public ::testing::TestWithParam<OpeningCase> {};

// An opening is taken with the lines it prints under "БОН № ... ФБ № ...", or
// refused as a syntax error with nothing printed, opened or counted.
TEST_P(Openings, OpenWithTheirHeadingOrAreRefusedWhole) {
  const OpeningCase& c = GetParam();
  Rig rig;
  auto r = rig.run(0x30, c.data);
  if (!c.opens) {
    EXPECT_EQ(0x21, r.status[0] & 0x21);
    EXPECT_TRUE(r.data.empty());
    EXPECT_FALSE(rig.printer.fiscalOpen());
    EXPECT_TRUE(rig.journal.empty());
    EXPECT_EQ("1,1", rig.run(0x30, "1,40729,1").data) << "no receipt number was spent";
    return;
  }
  ASSERT_FALSE(failed(r));
  EXPECT_EQ("1,1", r.data);
  ASSERT_NE(rig.journal.end(),
            std::find_if(rig.journal.begin(), rig.journal.end(),
                         [](const std::string& l) { return l.rfind("БОН № ", 0) == 0; }));
  EXPECT_EQ(c.lines, LinesAfterOpening(rig));
}

std::vector<std::string> UnpLine(const std::string& unp) { return {"УНП: " + unp}; }

OpeningCase Refused(const char* name, const std::string& data) { return {name, data, false, {}}; }

INSTANTIATE_TEST_SUITE_P(
    UnpForms, Openings,
    ::testing::Values(OpeningCase{"WithoutUnp", "1,40729,1", true, {}},
                      OpeningCase{"Unp", kSale, true, UnpLine(kUnp)},
                      OpeningCase{"LettersInOperatorCode", "1,40729,1,SM000001-aZ9q-9999999", true,
                                  UnpLine("SM000001-aZ9q-9999999")},
                      Refused("NumberZero", "1,40729,1,SM000001-0001-0000000"),
                      Refused("NumberOfSixDigits", "1,40729,1,SM000001-0001-000001"),
                      Refused("NumberOfEightDigits", "1,40729,1,SM000001-0001-00000001"),
                      Refused("LetterInNumber", "1,40729,1,SM000001-0001-000000A"),
                      Refused("OperatorCodeOfFive", "1,40729,1,SM000001-00001-000001"),
                      Refused("OperatorCodeWithSign", "1,40729,1,SM000001-00_1-0000001"),
                      Refused("OperatorCodeInCyrillic",
                              "1,40729,1,SM000001-" + pt("АБ") + "01-0000001"),
                      Refused("SlashForDash", "1,40729,1,SM000001/0001-0000001"),
                      Refused("BlanksForDashes", "1,40729,1,SM000001 0001 0000001"),
                      Refused("OtherPrintersSerial", "1,40729,1,SM000002-0001-0000001"),
                      Refused("SerialInSmallLetters", "1,40729,1,sm000001-0001-0000001"),
                      Refused("TrailingBlank", kSale + " "), Refused("EmptyField", "1,40729,1,"),
                      Refused("FieldAfterUnp", kSale + ",1"),
                      Refused("UnpAndWrongPassword", "1,4072,1," + kUnp)),
    [](const auto& info) { return CaseName(info); });

std::vector<std::string> RefundLines(const std::string& reason, const std::string& original,
                                     const std::string& fm) {
  return {"УНП: " + kUnp, "СТОРНО: " + reason, original, "ФП № " + fm};
}

const std::string kRefundOf1 = Line("КЪМ ФБ № 000001", "15-05-24 12:00:00");

INSTANTIATE_TEST_SUITE_P(
    Reversals, Openings,
    ::testing::Values(
        OpeningCase{"Refund", kRefund, true,
                    RefundLines("ВРЪЩАНЕ ИЛИ РЕКЛАМАЦИЯ", kRefundOf1, "55000001")},
        OpeningCase{"OperatorErrorOnALeapDay", kSale + ",S,0,42,29-02-24 23:59:59,AB123456", true,
                    RefundLines("ОПЕРАТОРСКА ГРЕШКА", Line("КЪМ ФБ № 000042", "29-02-24 23:59:59"),
                                "AB123456")},
        OpeningCase{"TaxBaseReduction", kSale + ",S,2,000001,15-05-24 12:00:00,55000001", true,
                    RefundLines("НАМАЛЯВАНЕ НА ДАНЪЧНАТА ОСНОВА", kRefundOf1, "55000001")},
        Refused("NoUnp", "1,40729,1,,S,1,000001,15-05-24 12:00:00,55000001"),
        Refused("MalformedUnp",
                "1,40729,1,SM000001-0001-0000000,S,1,000001,15-05-24 12:00:00,55000001"),
        Refused("NoReason", kSale + ",S,,000001,15-05-24 12:00:00,55000001"),
        Refused("ReasonThree", kSale + ",S,3,000001,15-05-24 12:00:00,55000001"),
        Refused("NoReceiptNumber", kSale + ",S,1,,15-05-24 12:00:00,55000001"),
        Refused("ReceiptNumberZero", kSale + ",S,1,000000,15-05-24 12:00:00,55000001"),
        Refused("ReceiptNumberWithLetter", kSale + ",S,1,00001A,15-05-24 12:00:00,55000001"),
        Refused("NoDateTime", kSale + ",S,1,000001,,55000001"),
        Refused("DateWithoutTime", kSale + ",S,1,000001,15-05-24,55000001"),
        Refused("DateWithDots", kSale + ",S,1,000001,15.05.24 12:00:00,55000001"),
        Refused("NoSuchDay", kSale + ",S,1,000001,29-02-23 12:00:00,55000001"),
        Refused("HourTwentyFour", kSale + ",S,1,000001,15-05-24 24:00:00,55000001"),
        Refused("NoFmSerial", kSale + ",S,1,000001,15-05-24 12:00:00,"),
        Refused("FmSerialOfSeven", kSale + ",S,1,000001,15-05-24 12:00:00,5500001"),
        Refused("NotTheReversalMark", kSale + ",X,1,000001,15-05-24 12:00:00,55000001"),
        Refused("MarkWithoutReferences", kSale + ",S"),
        Refused("FmSerialLeftOff", kSale + ",S,1,000001,15-05-24 12:00:00"),
        Refused("FieldAfterFmSerial", kRefund + ",1")),
    [](const auto& info) { return CaseName(info); });

// ---- the reversal receipt ---------------------------------------------------

TEST(Reversal, TakesGoodsBackPaysOutAndEndsAsAReversal) {
  Rig rig;
  ASSERT_FALSE(failed(rig.run(0x30, kRefund)));
  ASSERT_FALSE(failed(rig.run(0x31, pt("Мляко\tБ2.40*2"))));
  EXPECT_EQ(Line("Мляко", "4.80 Б"), rig.journal.back()) << "a sale, not a void";
  // Receipt information and the void state read as on a sale, so a receipt
  // broken off can be resumed or voided and closed.
  EXPECT_EQ("1,1,480,0", rig.run(0x4C, "T").data);
  EXPECT_EQ("1,0,480,0,0,1,1", rig.run(0x67).data);
  EXPECT_TRUE(failed(rig.run(0x35, "\tP5.00"))) << "no change on a reversal: it pays out";
  EXPECT_EQ("D3.80", rig.run(0x35, "\tN1.00").data);
  EXPECT_EQ("R0.00", rig.run(0x35, "\t").data);
  EXPECT_EQ("1,1,480,480", rig.run(0x4C, "T").data);
  EXPECT_EQ("1,1", rig.run(0x38).data);

  ASSERT_GE(rig.journal.size(), 2u);
  EXPECT_EQ(std::string(16, ' ') + "СТОРНО БОН", rig.journal[rig.journal.size() - 2]);
  EXPECT_FALSE(rig.printed("ФИСКАЛЕН БОН"));
  EXPECT_EQ("3.80", RowValue(rig, "В БРОЙ"));
  EXPECT_FALSE(rig.printed("РЕСТО"));
}

// A sale of 5.00 and the refund of 2.00 of it: the refund has day totals of its
// own, printed by the daily reports and zeroed by the Z report; the cash it paid
// out is taken off the day's cash.
TEST(Reversal, DayTotalsOfTheirOwnUntilTheZReport) {
  Rig rig;
  ASSERT_EQ("1,1", rig.run(0x30, kSale).data);
  ASSERT_FALSE(failed(rig.run(0x31, pt("Сирене\tБ5.00"))));
  ASSERT_FALSE(failed(rig.run(0x35, "\tP10.00")));
  ASSERT_FALSE(failed(rig.run(0x38)));
  ASSERT_FALSE(failed(rig.run(0x30, kRefund)));
  ASSERT_FALSE(failed(rig.run(0x31, pt("Сирене\tБ1.00*2"))));
  ASSERT_FALSE(failed(rig.run(0x35, "\t")));
  ASSERT_FALSE(failed(rig.run(0x38)));

  const std::pair<const char*, const char*> reports[] = {{"2", "0,0.00,5.00,0.00,0.00"},
                                                         {"0", "1,0.00,5.00,0.00,0.00"}};
  for (const auto& [kind, reply] : reports) {  // X, then Z
    rig.journal.clear();
    EXPECT_EQ(reply, rig.run(0x45, kind).data) << kind;
    EXPECT_EQ("2.00", RowValue(rig, "СТОРНО ОБОРОТ Б")) << kind;
    EXPECT_EQ("0.00", RowValue(rig, "СТОРНО ОБОРОТ А")) << kind;
    EXPECT_EQ("2.00", RowValue(rig, "ОБЩ СТОРНО ОБОРОТ")) << kind;
    EXPECT_EQ("1", RowValue(rig, "СТОРНО БОНОВЕ")) << kind;
    EXPECT_EQ("1", RowValue(rig, "ФИСКАЛНИ БОНОВЕ")) << kind;
    EXPECT_EQ("3.00", RowValue(rig, "В БРОЙ")) << kind;
  }
  rig.journal.clear();
  ASSERT_FALSE(failed(rig.run(0x45, "1")));  // the short report has the sums too
  EXPECT_EQ("0.00", RowValue(rig, "ОБЩ СТОРНО ОБОРОТ"));
  EXPECT_EQ("0", RowValue(rig, "СТОРНО БОНОВЕ"));
  EXPECT_EQ("1,0.00,5.00,0.00,0.00", rig.run(0x45, "8").data) << "the fiscal memory has the sale";
}

// ---- the state file ---------------------------------------------------------

class DayInTheStateFile : public simulator_testing::StateFileTest {};

const std::vector<std::string> kOneSale = {"x\tБ1.00"};  // 1.00 in group Б

const std::string kOtherUnp = "SM000001-0001-0000002";
const std::string kOtherSale = "1,40729,1," + kOtherUnp;

// The day's UNPs are kept once each; a UNP on a second receipt is a repeat.
TEST_F(DayInTheStateFile, UnpsOfTheDayAndTheirRepeats) {
  {
    Rig rig(cfg_);
    Receipt(rig, kOneSale, kSale);
    Receipt(rig, kOneSale, kOtherSale);
    EXPECT_EQ("0", State()["day_unp_repeats"]);
    Receipt(rig, kOneSale, kSale);
    Receipt(rig, kOneSale, "1,40729,1");
    ASSERT_TRUE(failed(rig.run(0x30, "1,40729,1,SM000002-0001-0000003")));
  }
  auto state = State();
  EXPECT_EQ(kUnp + "," + kOtherUnp, state["day_unps"]);
  EXPECT_EQ("1", state["day_unp_repeats"]);
  EXPECT_EQ("4", state["day_receipts"]);
  {
    Rig rig(cfg_);  // after a restart the day goes on
    Receipt(rig, kOneSale, kOtherSale);
    EXPECT_EQ("2", State()["day_unp_repeats"]);
    ASSERT_FALSE(failed(rig.run(0x45, "0")));
  }
  state = State();
  EXPECT_EQ("", state["day_unps"]);
  EXPECT_EQ("0", state["day_unp_repeats"]);
}

// A reversal takes the UNP of the sale it reverses: no repeat. Repeats are
// counted among sales and among reversals, each kind apart.
TEST_F(DayInTheStateFile, AReversalTakesItsSalesUnpWithoutARepeat) {
  Rig rig(cfg_);
  Receipt(rig, kOneSale, kSale);
  Receipt(rig, kOneSale, kRefund);
  EXPECT_EQ("0", State()["day_unp_repeats"]);
  Receipt(rig, kOneSale, kRefund);
  // The reversal of a sale of the day before.
  Receipt(rig, kOneSale, kOtherSale + ",S,0,000007,14-05-24 18:30:00,55000001");
  auto state = State();
  EXPECT_EQ("1", state["day_unp_repeats"]);
  EXPECT_EQ(kUnp + "," + kOtherUnp, state["day_storno_unps"]);
  EXPECT_EQ(kUnp, state["day_unps"]);
  EXPECT_EQ("1", state["day_receipts"]);
  EXPECT_EQ("0,100,0,0", state["day_groups"]);
  EXPECT_EQ("3", state["day_storno_receipts"]);
  EXPECT_EQ("0,300,0,0", state["day_storno_groups"]);
  EXPECT_EQ("-200", state["day_pay_P"]) << "the cash paid out is taken off the day's";

  ASSERT_FALSE(failed(rig.run(0x45, "0")));
  state = State();
  EXPECT_EQ("", state["day_storno_unps"]);
  EXPECT_EQ("0", state["day_unp_repeats"]);
  EXPECT_EQ("0", state["day_storno_receipts"]);
  EXPECT_EQ("0,0,0,0", state["day_storno_groups"]);
  EXPECT_EQ("150524,1,0,100,0,0", state["fm_1"]) << "the record has the sales alone";
}

// A state file written before UNPs and reversals existed goes on as it was.
TEST_F(DayInTheStateFile, AnOlderFileLoads) {
  {
    std::ofstream old(cfg_.statePath);
    old << "receipts=7\nfiscal_receipts=6\nz_number=1\nday_receipts=3\nday_voids=50\n"
           "day_groups=0,1200,0,0\nday_pay_P=1200\noperator_1=3,1200,50\n"
           "fm_1=140524,2,0,300,0,0\n";
  }
  Rig rig(cfg_);
  EXPECT_EQ("1,0.00,12.00,0.00,0.00", rig.run(0x45, "2").data);
  EXPECT_EQ("0", RowValue(rig, "СТОРНО БОНОВЕ"));
  EXPECT_EQ("8,7", rig.run(0x30, kSale).data);
  auto state = State();
  EXPECT_EQ(kUnp, state["day_unps"]);
  EXPECT_EQ("0", state["day_unp_repeats"]);
  EXPECT_EQ("0,0,0,0", state["day_storno_groups"]);
  EXPECT_EQ("0,1200,0,0", state["day_groups"]);
  EXPECT_EQ("3,1200,50", state["operator_1"]);
  EXPECT_EQ("140524,2,0,300,0,0", state["fm_1"]);
}

}  // namespace
