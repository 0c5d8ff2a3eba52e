// Discounts and surcharges, by a percent or an amount: on a sale line (0x31)
// and on the subtotal (0x33), and what the rest of the receipt makes of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/simulator/printer_rig.h"
#include "tests/support/case_name.h"
#include "tools/fiscal_printer_sim/printer.h"

namespace {

using simulator_testing::failed;
using simulator_testing::pt;
using simulator_testing::Rig;
using simulator_testing::RowValue;

// A journal row of 42 characters: `left` at its start, `right` at its end.
std::string Line(const std::string& left, const std::string& right) {
  auto chars = [](const std::string& s) {
    return std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; });
  };
  return left + std::string(42 - chars(left) - chars(right), ' ') + right;
}

// The journal lines after the receipt's numbers.
std::vector<std::string> LinesAfterOpening(const Rig& rig) {
  auto numbers = std::find_if(rig.journal.begin(), rig.journal.end(),
                              [](const std::string& l) { return l.rfind("БОН № ", 0) == 0; });
  return numbers == rig.journal.end() ? std::vector<std::string>{}
                                      : std::vector<std::string>(numbers + 1, rig.journal.end());
}

// ---- on a sale --------------------------------------------------------------

struct SaleCase {
  const char* name;
  std::string figures;             // after the tax group Б
  std::vector<std::string> lines;  // printed; none: refused
  long long sum;                   // the receipt's sum in hundredths
};

TALLERIN_CASE_PRINTER(SaleCase)

class SaleModifiers : public ::testing::TestWithParam<SaleCase> {};

// The line prints its amount and then the modifier's; the group and the receipt
// take the modified amount. A refused line is a syntax error and changes nothing.
TEST_P(SaleModifiers, PrintTheirLineAndModifyTheSum) {
  const SaleCase& c = GetParam();
  Rig rig;
  ASSERT_FALSE(failed(rig.run(0x30, "1,40729,1")));
  auto sale = rig.run(0x31, pt("Мляко\tБ") + c.figures);
  if (c.lines.empty()) {
    EXPECT_EQ(0x01, sale.status[0] & 0x01);
    EXPECT_TRUE(LinesAfterOpening(rig).empty());
    EXPECT_EQ("1,0,0,0", rig.run(0x4C, "T").data);
    return;
  }
  ASSERT_FALSE(failed(sale));
  EXPECT_EQ(c.lines, LinesAfterOpening(rig));
  const std::string sum = std::to_string(c.sum);
  EXPECT_EQ("1,1," + sum + ",0", rig.run(0x4C, "T").data);
  EXPECT_EQ("1,0," + sum + ",0,0,1,1", rig.run(0x67).data);
}

SaleCase Refused(const char* name, const std::string& figures) { return {name, figures, {}, 0}; }

const std::string kMilk120 = Line("Мляко", "1.20 Б");

INSTANTIATE_TEST_SUITE_P(
    Figures, SaleModifiers,
    ::testing::Values(
        SaleCase{"PercentOff",
                 "2.40*2,-10.00",
                 {"  2.000 x 2.40", Line("Мляко", "4.80 Б"), Line("ОТСТЪПКА -10.00%", "-0.48 Б")},
                 432},
        SaleCase{"PercentOnWithItsSign",
                 "2.00,+5",
                 {Line("Мляко", "2.00 Б"), Line("НАДБАВКА 5.00%", "0.10 Б")},
                 210},
        SaleCase{"AmountOff", "1.20$-0.50", {kMilk120, Line("ОТСТЪПКА", "-0.50 Б")}, 70},
        SaleCase{"AmountOn", "1.20$0.30", {kMilk120, Line("НАДБАВКА", "0.30 Б")}, 150},
        SaleCase{"HalfAHundredthOffRoundsAway",
                 "0.25,-10",
                 {Line("Мляко", "0.25 Б"), Line("ОТСТЪПКА -10.00%", "-0.03 Б")},
                 22},
        SaleCase{"HalfAHundredthOnRoundsAway",
                 "0.05,10",
                 {Line("Мляко", "0.05 Б"), Line("НАДБАВКА 10.00%", "0.01 Б")},
                 6},
        SaleCase{"MostPercentOff",
                 "1.00,-99.99",
                 {Line("Мляко", "1.00 Б"), Line("ОТСТЪПКА -99.99%", "-1.00 Б")},
                 0},
        SaleCase{"AmountDownToZero", "1.20$-1.20", {kMilk120, Line("ОТСТЪПКА", "-1.20 Б")}, 0},
        SaleCase{"ZeroIsNone", "1.20,0", {kMilk120}, 120},
        // A comma is a price's decimal point, as it always was, until the price has one.
        SaleCase{"CommaAsThePoint", "1,20", {kMilk120}, 120},
        SaleCase{"CommaAfterThePoint",
                 "1.50,10",
                 {Line("Мляко", "1.50 Б"), Line("НАДБАВКА 10.00%", "0.15 Б")},
                 165},
        SaleCase{"CommaAfterACommaPoint",
                 "1,50,10",
                 {Line("Мляко", "1.50 Б"), Line("НАДБАВКА 10.00%", "0.15 Б")},
                 165},
        SaleCase{"CommaBeforeASign",
                 "1,-10",
                 {Line("Мляко", "1.00 Б"), Line("ОТСТЪПКА -10.00%", "-0.10 Б")},
                 90},
        SaleCase{"AfterAQuantityWithACommaPoint",
                 "2*1,5,-10",
                 {"  1.500 x 2.00", Line("Мляко", "3.00 Б"), Line("ОТСТЪПКА -10.00%", "-0.30 Б")},
                 270},
        Refused("PercentOfAHundred", "1.00,-100"), Refused("PercentAboveTheRange", "1.00,100.00"),
        Refused("PercentOfThreeDecimals", "1.00,-9.999"),
        Refused("AmountOfThreeDecimals", "1.00$-0.505"), Refused("AmountBelowZero", "1.20$-1.21"),
        Refused("NoPercent", "1.20,+"), Refused("NoAmount", "1.20$"),
        Refused("TwoSigns", "1.20,--10"), Refused("PercentAndAmount", "1.20,-10$-0.10"),
        Refused("AmountAndPercent", "1.20$-0.10,5"), Refused("LetterInPercent", "1.20,1O")),
    [](const auto& info) { return CaseName(info); });

TEST(SaleModifiers, AVoidTakesNone) {
  Rig rig;
  ASSERT_FALSE(failed(rig.run(0x30, "1,40729,1")));
  ASSERT_FALSE(failed(rig.run(0x31, pt("Мляко\tБ2.00,-10"))));
  EXPECT_EQ(0x01, rig.run(0x31, pt("Мляко\tБ-2.00,-10")).status[0] & 0x01);
  EXPECT_EQ(0x01, rig.run(0x31, pt("Мляко\tБ-2.00")).status[0] & 0x01)
      << "the group has the 1.80 the line came to";
  EXPECT_FALSE(failed(rig.run(0x31, pt("Мляко\tБ-1.80"))));
  EXPECT_EQ("1,2,0,0", rig.run(0x4C, "T").data);
}

}  // namespace
