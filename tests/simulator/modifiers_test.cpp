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
using simulator_testing::Line;
using simulator_testing::LinesAfterOpening;
using simulator_testing::pt;
using simulator_testing::Rig;
using simulator_testing::RowValue;
using simulator_testing::SyntaxError;

// ---- on a sale --------------------------------------------------------------

struct SaleCase {
  const char* name;
  // The figures follow the tax group letter: a price, an optional "*" quantity, then at most one
  // modifier, "," for a percent or "$" for an amount.
  std::string figures;             // after the tax group Б
  // An empty list marks a case the printer must refuse; otherwise it is every journal line after
  // the opening, in order.
  std::vector<std::string> lines;  // printed; none: refused
  // Two hundredths-based replies, 0x4C and 0x67, must both report this same sum.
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
  // The figures are appended after the group letter Б, so every accepted case lands its modified
  // amount in Б alone.
  auto sale = rig.run(0x31, pt("Мляко\tБ") + c.figures);
  if (c.lines.empty()) {
    EXPECT_TRUE(SyntaxError(sale));
    EXPECT_TRUE(LinesAfterOpening(rig).empty());
    // A refused line leaves the receipt open with no lines and a zero sum, so a later sale starts
    // from nothing.
    EXPECT_EQ("1,0,0,0", rig.run(0x4C, "T").data);
    return;
  }
  ASSERT_FALSE(failed(sale));
  EXPECT_EQ(c.lines, LinesAfterOpening(rig));
  const std::string sum = std::to_string(c.sum);
  // The second field counts the accepted sale lines (one here), the third is the sum and the last
  // stays 0 because nothing is paid yet.
  EXPECT_EQ("1,1," + sum + ",0", rig.run(0x4C, "T").data);
  // Here the sum stands in the third field, the place group Б has in the combined test's 0x67
  // reply further down, since every line goes into Б.
  EXPECT_EQ("1,0," + sum + ",0,0,1,1", rig.run(0x67).data);
}

// The sum of 0 is never read, because the test returns early once the line list is empty.
SaleCase Refused(const char* name, const std::string& figures) { return {name, figures, {}, 0}; }

const std::string kMilk120 = Line("Мляко", "1.20 Б");

// Percent results are rounded to the hundredth away from zero: 0.25 at -10% is -0.025 and becomes
// -0.03, leaving 22; 1.00 at -99.99% is -0.9999 and becomes -1.00, leaving 0. A first comma is the
// price's point unless the price already has one or a sign follows it, so "1,50,10" is 1.50 plus
// 10%. In "2*1,5,-10" the price is 2 and the quantity 1.5, printed as "1.500 x 2.00". Percents are
// accepted up to 99.99 either way; an amount may bring the line to zero but not below.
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
  // The group now holds 1.80, not 2.00, because the -10% is taken at once.
  ASSERT_FALSE(failed(rig.run(0x31, pt("Мляко\tБ2.00,-10"))));
  // A negative (void) line may not carry a modifier of its own.
  EXPECT_TRUE(SyntaxError(rig.run(0x31, pt("Мляко\tБ-2.00,-10"))));
  EXPECT_TRUE(SyntaxError(rig.run(0x31, pt("Мляко\tБ-2.00"))))
      << "the group has the 1.80 the line came to";
  // A void matching the modified 1.80 is accepted, which leaves two lines and a zero sum.
  EXPECT_FALSE(failed(rig.run(0x31, pt("Мляко\tБ-1.80"))));
  EXPECT_EQ("1,2,0,0", rig.run(0x4C, "T").data);
}

// ---- on the subtotal --------------------------------------------------------

struct SubtotalCase {
  const char* name;
  // Each sale is run under the item name "x", so only the group letter and figures vary.
  std::vector<std::string> sales;  // figures after "x<TAB>", in UTF-8
  std::string data;                // of 0x33
  std::vector<std::string> lines;  // printed by 0x33; none: refused
  // The reply gives the total, then the group sums from А onward: four groups, or eight when Е or
  // Ж has a sum in these cases. For a refused case it is what a plain 0x33 still reports.
  std::string reply;
};

TALLERIN_CASE_PRINTER(SubtotalCase)

class SubtotalModifiers : public ::testing::TestWithParam<SubtotalCase> {};

// The modifier is spread over the groups in proportion, the shares cut to the
// hundredth and the hundredths left over given to the largest remainders (the
// earlier group on a tie), so that the groups add up to the reply's sum.
TEST_P(SubtotalModifiers, SpreadOverTheGroupsInProportion) {
  const SubtotalCase& c = GetParam();
  Rig rig;
  ASSERT_FALSE(failed(rig.run(0x30, "1,40729,1")));
  for (const auto& sale : c.sales) ASSERT_FALSE(failed(rig.run(0x31, pt("x\t" + sale)))) << sale;
  // The journal length is noted before 0x33 so that only the lines the subtotal itself prints are
  // compared.
  const std::size_t before = rig.journal.size();
  auto r = rig.run(0x33, c.data);
  const std::vector<std::string> printed(rig.journal.begin() + before, rig.journal.end());
  if (c.lines.empty()) {
    EXPECT_TRUE(SyntaxError(r));
    EXPECT_TRUE(printed.empty());
    // A 0x33 with no data prints nothing new to compare and just reports the sums, showing the
    // refused modifier left them as they were.
    EXPECT_EQ(c.reply, rig.run(0x33).data) << "the sums as they were";
    return;
  }
  ASSERT_FALSE(failed(r));
  EXPECT_EQ(c.lines, printed);
  EXPECT_EQ(c.reply, r.data);
}

SubtotalCase Refused(const char* name, std::vector<std::string> sales, const std::string& data,
                     const std::string& unchanged) {
  // The expected reply doubles as the plain subtotal's answer after the refusal.
  return {name, std::move(sales), data, {}, unchanged};
}

const std::string kSubtotal3 = Line("ПОДСУМА", "3.00");

// Worked spreads: -1.00 over three groups of 1.00 gives -0.333 each, cut to -0.33 with one
// hundredth left, and on the tie А takes it, hence 0.66, 0.67, 0.67. For +0.05 over А 0.99 and Г
// 0.01, the shares 0.0495 and 0.0005 cut to 0.04 and 0.00, and the spare hundredth goes to А's
// larger remainder, hence 1.04 and 0.01. A percent of an empty receipt prints a 0.00 line, while
// an amount on it is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubtotalModifiers,
    ::testing::Values(
        SubtotalCase{
            "NoDataAsBefore", {"А1.00", "Б2.00"}, "", {kSubtotal3}, "3.00,1.00,2.00,0.00,0.00"},
        SubtotalCase{
            "FlagsAsBefore", {"А1.00", "Б2.00"}, "10", {kSubtotal3}, "3.00,1.00,2.00,0.00,0.00"},
        SubtotalCase{"PercentOff",
                     {"А1.00", "Б2.00", "В3.00"},
                     "11,-10",
                     {Line("ПОДСУМА", "6.00"), Line("ОТСТЪПКА -10.00%", "-0.60")},
                     "5.40,0.90,1.80,2.70,0.00"},
        SubtotalCase{"AmountOffThreeEqualGroups",
                     {"А1.00", "Б1.00", "В1.00"},
                     "$-1.00",
                     {kSubtotal3, Line("ОТСТЪПКА", "-1.00")},
                     "2.00,0.66,0.67,0.67,0.00"},
        SubtotalCase{"HundredthToTheLargestRemainder",
                     {"А1.00", "Б2.00"},
                     "$0.01",
                     {kSubtotal3, Line("НАДБАВКА", "0.01")},
                     "3.01,1.00,2.01,0.00,0.00"},
        SubtotalCase{"PercentOn",
                     {"А0.99", "Г0.01"},
                     ",5",
                     {Line("ПОДСУМА", "1.00"), Line("НАДБАВКА 5.00%", "0.05")},
                     "1.05,1.04,0.00,0.00,0.01"},
        SubtotalCase{"IntoALaterGroup",
                     {"А1.00", "Ж1.00"},
                     "$-0.50",
                     {Line("ПОДСУМА", "2.00"), Line("ОТСТЪПКА", "-0.50")},
                     "1.50,0.75,0.00,0.00,0.00,0.00,0.00,0.75,0.00"},
        SubtotalCase{"DownToZero",
                     {"А1.00"},
                     "$-1.00",
                     {Line("ПОДСУМА", "1.00"), Line("ОТСТЪПКА", "-1.00")},
                     "0.00,0.00,0.00,0.00,0.00"},
        SubtotalCase{"PercentOfNothing",
                     {},
                     ",-10",
                     {Line("ПОДСУМА", "0.00"), Line("ОТСТЪПКА -10.00%", "0.00")},
                     "0.00,0.00,0.00,0.00,0.00"},
        SubtotalCase{
            "ZeroIsNone", {"А1.00", "Б2.00"}, "$0", {kSubtotal3}, "3.00,1.00,2.00,0.00,0.00"},
        Refused("BelowZero", {"А1.00"}, "$-1.01", "1.00,1.00,0.00,0.00,0.00"),
        Refused("AmountOnNothing", {}, "$1.00", "0.00,0.00,0.00,0.00,0.00"),
        Refused("PercentOutOfRange", {"А1.00"}, ",-100", "1.00,1.00,0.00,0.00,0.00"),
        Refused("ThreeDecimals", {"А1.00"}, "$-0.001", "1.00,1.00,0.00,0.00,0.00"),
        Refused("PercentAndAmount", {"А1.00"}, ",-10$-0.10", "1.00,1.00,0.00,0.00,0.00"),
        Refused("NoNumber", {"А1.00"}, "11,", "1.00,1.00,0.00,0.00,0.00")),
    [](const auto& info) { return CaseName(info); });

TEST(SubtotalModifiers, AfterThePaymentOutOfTurn) {
  Rig rig;
  ASSERT_FALSE(failed(rig.run(0x30, "1,40729,1")));
  ASSERT_FALSE(failed(rig.run(0x31, pt("x\tА2.00"))));
  // "D1.50" is the part still due after paying 0.50 of the 2.00.
  ASSERT_EQ("D1.50", rig.run(0x35, "\tP0.50").data);
  auto r = rig.run(0x33, "$-0.10");
  // Once part is paid, a subtotal with a modifier is not a syntax error: it sets bit 0x02 of the
  // second status byte and returns no data.
  EXPECT_EQ(0x02, r.status[1] & 0x02);
  EXPECT_TRUE(r.data.empty());
  // The refused modifier left the group's 2.00 as it was.
  EXPECT_EQ("2.00,2.00,0.00,0.00,0.00", rig.run(0x33).data) << "a plain subtotal still answers";
}

// ---- the receipt after its modifiers -----------------------------------------

// Two lines with modifiers of their own and a discount on the subtotal: the
// receipt's queries, its total, the day's groups and the duplicate all go by the
// modified sums, to the hundredth.
TEST(Modifiers, TheReceiptAndTheDayGoByTheModifiedSums) {
  Rig rig;
  ASSERT_FALSE(failed(rig.run(0x30, "1,40729,1")));
  // 4.32 in Б.
  ASSERT_FALSE(failed(rig.run(0x31, pt("Мляко\tБ2.40*2,-10"))));  // 4.80 - 0.48
  // 7.35 in Е; with А's 1.15 below, the receipt comes to 12.82 before the subtotal discount.
  ASSERT_FALSE(failed(rig.run(0x31, pt("Вино\tЕ7.00$0.35"))));    // 7.00 + 0.35
  ASSERT_FALSE(failed(rig.run(0x31, pt("Хляб\tА1.15"))));
  // 12.82 - 5 % = 12.82 - 0.64 = 12.18; shares of 0.64: Б 0.21, Е 0.37, А 0.06
  EXPECT_EQ("12.18,1.09,4.11,0.00,0.00,0.00,6.98,0.00,0.00", rig.run(0x33, "$-0.64").data);
  // The cut shares 0.21, 0.36 and 0.05 leave two hundredths; the largest remainders, А's 0.0074
  // and Е's 0.0069, take them ahead of Б's 0.0057.
  EXPECT_EQ("1,3,1218,0", rig.run(0x4C, "T").data);
  EXPECT_EQ("1,109,411,0,0,3,1,0,698,0,0", rig.run(0x67).data);
  // A tab with no letter or amount pays the rest, here with no change.
  EXPECT_EQ("R0.00", rig.run(0x35, "\t").data);
  EXPECT_EQ("12.18", RowValue(rig, "ОБЩА СУМА"));
  // The last field now shows the 12.18 paid.
  EXPECT_EQ("1,3,1218,1218", rig.run(0x4C, "T").data);
  ASSERT_FALSE(failed(rig.run(0x38)));

  // The day report's reply carries the same modified group sums as the receipt.
  EXPECT_EQ("0,1.09,4.11,0.00,0.00,0.00,6.98,0.00,0.00", rig.run(0x45, "2").data);
  EXPECT_EQ("12.18", RowValue(rig, "ОБЩ ОБОРОТ"));
  // The sale discounts and the subtotal discount leave the void row at zero.
  EXPECT_TRUE(rig.printed(Line("СТОРНО", "0.00"))) << "modifiers are no voids";

  // The journal is emptied so the counts below cover only what 0x6D prints.
  rig.journal.clear();
  ASSERT_FALSE(failed(rig.run(0x6D)));
  const std::vector<std::string> modifiers = {
      Line("ОТСТЪПКА -10.00%", "-0.48 Б"), Line("НАДБАВКА", "0.35 Е"), Line("ОТСТЪПКА", "-0.64")};
  // Each modifier line must be printed in the duplicate exactly once, neither dropped nor
  // repeated.
  for (const auto& line : modifiers)
    EXPECT_EQ(1, std::count(rig.journal.begin(), rig.journal.end(), line)) << line;
}

}  // namespace
