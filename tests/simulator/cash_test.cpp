// Cash put into the drawer and taken out of it (0x46), the cash read, and the
// day's totals of both in the reports and the state file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/simulator/printer_rig.h"
#include "tests/support/case_name.h"
#include "tools/fiscal_printer_sim/printer.h"

namespace {

using simulator_testing::failed;
using simulator_testing::Line;
using simulator_testing::pt;
using simulator_testing::Receipt;
using simulator_testing::Rig;
using simulator_testing::RowValue;
using simulator_testing::SyntaxError;

const std::string kEmpty = "P,0.00,0.00,0.00";

class CashDrawer : public simulator_testing::StateFileTest {};

// The drawer holds the day's cash less change, plus what was put in, less what was
// taken out; it never goes below zero. The Z report prints and zeroes it all.
TEST_F(CashDrawer, InAndOutOfTheDaysCash) {
  {
    Rig rig(cfg_);
    Receipt(rig, {"Хляб\tБ3.00"}, "1,40729,1", "\tP5.00");  // 2.00 change
    Receipt(rig, {"Хляб\tБ2.00"}, "1,40729,1", "\tN2.00");  // no cash
    const std::size_t printed = rig.journal.size();
    EXPECT_EQ("P,3.00,0.00,0.00", rig.run(0x46, "0").data);
    EXPECT_EQ("P,3.00,0.00,0.00", rig.run(0x46).data);
    EXPECT_EQ(printed, rig.journal.size()) << "a read prints nothing";

    EXPECT_EQ("P,13.00,10.00,0.00", rig.run(0x46, pt("Начална сума\t10.00")).data);
    const std::vector<std::string> slip(rig.journal.begin() + printed, rig.journal.end());
    ASSERT_EQ(10u, slip.size());
    EXPECT_EQ("БОН № 000003", slip[3]);
    EXPECT_EQ("Начална сума", slip[4]);
    EXPECT_EQ(Line("СЛУЖЕБНО ВЪВЕЖДАНЕ", "10.00"), slip[5]);
    EXPECT_EQ(std::string(15, ' ') + "СЛУЖЕБЕН БОН", slip[8]);

    EXPECT_TRUE(SyntaxError(rig.run(0x46, "-13.01"))) << "more than the drawer holds";
    EXPECT_EQ("P,0.00,10.00,13.00", rig.run(0x46, "-13").data);
    EXPECT_EQ("13.00", RowValue(rig, "СЛУЖЕБНО ИЗВЕЖДАНЕ"));
    EXPECT_TRUE(SyntaxError(rig.run(0x46, "-0.01")));
  }
  auto state = State();
  EXPECT_EQ("1000", state["day_cash_in"]);
  EXPECT_EQ("1300", state["day_cash_out"]);

  Rig rig(cfg_);  // after a restart the day goes on
  EXPECT_EQ("P,0.00,10.00,13.00", rig.run(0x46, "0").data);
  EXPECT_EQ("5", rig.run(0x26).data) << "each slip took a receipt number";
  ASSERT_FALSE(failed(rig.run(0x27)));
  for (const char* report : {"2", "0"}) {
    rig.journal.clear();
    ASSERT_FALSE(failed(rig.run(0x45, report)));
    EXPECT_EQ("10.00", RowValue(rig, "СЛУЖЕБНО ВЪВЕДЕНИ")) << report;
    EXPECT_EQ("13.00", RowValue(rig, "СЛУЖЕБНО ИЗВЕДЕНИ")) << report;
    EXPECT_EQ("0.00", RowValue(rig, "КАСОВА НАЛИЧНОСТ")) << report;
  }
  EXPECT_EQ(kEmpty, rig.run(0x46, "0").data);
  state = State();
  EXPECT_EQ("0", state["day_cash_in"]);
  EXPECT_EQ("0", state["day_cash_out"]);
}

// Cash a reversal paid out has left the drawer.
TEST_F(CashDrawer, AReversalPaysOutOfIt) {
  Rig rig;
  const std::string unp = "1,40729,1,SM000001-0001-0000001";
  Receipt(rig, {"Хляб\tБ5.00"}, unp);
  Receipt(rig, {"Хляб\tБ2.00"}, unp + ",S,1,000001,15-05-24 12:00:00,55000001");
  EXPECT_EQ("P,3.00,0.00,0.00", rig.run(0x46, "0").data);
  EXPECT_TRUE(SyntaxError(rig.run(0x46, "-3.01")));
}

enum class Before { Nothing, FiscalReceipt, NonFiscalReceipt, PaperOut };

struct CashCase {
  const char* name;
  Before before;
  std::string data;
  int byte;           // of the error bit expected
  unsigned char bit;  // 0: answered as a read of an empty drawer
};

TALLERIN_CASE_PRINTER(CashCase)

class CashCommand : public ::testing::TestWithParam<CashCase> {};

// A read answers at any time and prints nothing; a refusal prints and counts nothing.
TEST_P(CashCommand, ReadsAtAnyTimeAndMovesCashOnlyWhenItMay) {
  const CashCase& c = GetParam();
  Rig rig;
  switch (c.before) {
    case Before::Nothing:
      break;
    case Before::FiscalReceipt:
      ASSERT_FALSE(failed(rig.run(0x30, "1,40729,1")));
      break;
    case Before::NonFiscalReceipt:
      ASSERT_FALSE(failed(rig.run(0x26)));
      break;
    case Before::PaperOut:
      rig.printer.conditions().paper = tallerin::simulator::Conditions::Paper::Out;
      break;
  }
  const std::size_t printed = rig.journal.size();
  auto r = rig.run(0x46, pt(c.data));
  EXPECT_EQ(printed, rig.journal.size());
  if (c.bit == 0) {
    EXPECT_EQ(kEmpty, r.data);
    return;
  }
  EXPECT_EQ(c.bit, r.status[c.byte] & c.bit);
  EXPECT_TRUE(r.data.empty());
  EXPECT_EQ(kEmpty, rig.run(0x46, "0").data);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CashCommand,
    ::testing::Values(CashCase{"ReadWithAReceiptOpen", Before::FiscalReceipt, "0", 0, 0},
                      CashCase{"ReadWithNoPaper", Before::PaperOut, "", 0, 0},
                      CashCase{"ReadWithText", Before::Nothing, "Каса\t0.00", 0, 0},
                      CashCase{"InWithAReceiptOpen", Before::FiscalReceipt, "5.00", 1, 0x02},
                      CashCase{"OutWithANonFiscalReceiptOpen", Before::NonFiscalReceipt, "-5.00", 1,
                               0x02},
                      CashCase{"InWithNoPaper", Before::PaperOut, "5.00", 0, 0x10},
                      CashCase{"OutOfAnEmptyDrawer", Before::Nothing, "-0.01", 0, 0x01},
                      CashCase{"ThreeDecimals", Before::Nothing, "1.005", 0, 0x01},
                      CashCase{"NotANumber", Before::Nothing, "пет", 0, 0x01},
                      CashCase{"SignAlone", Before::Nothing, "+", 0, 0x01},
                      CashCase{"TwoTabs", Before::Nothing, "a\tb\t5.00", 0, 0x01},
                      CashCase{"AboveTheMost", Before::Nothing, "10000000.00", 0, 0x01}),
    [](const auto& info) { return CaseName(info); });

}  // namespace
