// The kinds of payment of a total (0x35): their letters, their rows on the
// receipt and in the daily report, their day totals in the state file, and
// change from cash only.
#include <gtest/gtest.h>

#include <string>

#include "tests/simulator/printer_rig.h"
#include "tests/support/case_name.h"
#include "tools/fiscal_printer_sim/printer.h"

namespace {

using simulator_testing::failed;
using simulator_testing::pt;
using simulator_testing::Rig;
using simulator_testing::RowValue;
using simulator_testing::SyntaxError;

struct PaymentCase {
  const char* name;
  char mode;
  std::string row;  // as printed on the receipt and in the daily report
};

TALLERIN_CASE_PRINTER(PaymentCase)

class PaymentKinds : public simulator_testing::StateFileTest,
                     public ::testing::WithParamInterface<PaymentCase> {};

// 5.00 given for 3.00: cash gives 2.00 change, any other kind is refused and
// then pays the 3.00 exactly. Each kind has its day total under its own letter.
TEST_P(PaymentKinds, PayUnderTheirLetterAndOnlyCashGivesChange) {
  const PaymentCase& c = GetParam();
  const std::string mode(1, c.mode);
  Rig rig(cfg_);
  ASSERT_FALSE(failed(rig.run(0x30, "1,40729,1")));
  ASSERT_FALSE(failed(rig.run(0x31, pt("Хляб\tБ3.00"))));
  auto over = rig.run(0x35, "\t" + mode + "5.00");
  if (c.mode == 'P') {
    EXPECT_EQ("R2.00", over.data);
    EXPECT_EQ("2.00", RowValue(rig, "РЕСТО"));
  } else {
    EXPECT_TRUE(SyntaxError(over)) << "no change from " << c.row;
    EXPECT_FALSE(rig.printed("ОБЩА СУМА")) << "a refused total prints nothing";
    EXPECT_EQ("R0.00", rig.run(0x35, "\t" + mode + "3.00").data);
  }
  EXPECT_EQ(c.mode == 'P' ? "5.00" : "3.00", RowValue(rig, c.row));
  ASSERT_FALSE(failed(rig.run(0x38)));
  EXPECT_EQ("300", State()["day_pay_" + mode]);

  rig.journal.clear();
  ASSERT_FALSE(failed(rig.run(0x45, "2")));
  EXPECT_EQ("3.00", RowValue(rig, c.row));
  EXPECT_EQ("0.00", RowValue(rig, c.mode == 'C' ? "КУПОН" : "ЧЕК")) << "the first four always";
  for (const char* later : {"ВЪНШНИ КУПОНИ", "АМБАЛАЖ", "БАНКОВ ПРЕВОД", "РЕЗЕРВ 2"}) {
    if (c.row != later) {
      EXPECT_FALSE(rig.printed(later)) << "the others only with a sum";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PaymentKinds,
    ::testing::Values(PaymentCase{"Cash", 'P', "В БРОЙ"}, PaymentCase{"Card", 'N', "КРЕДИТ"},
                      PaymentCase{"Cheque", 'C', "ЧЕК"}, PaymentCase{"Coupons", 'D', "КУПОН"},
                      PaymentCase{"ExternalCoupons", 'I', "ВЪНШНИ КУПОНИ"},
                      PaymentCase{"Packaging", 'J', "АМБАЛАЖ"},
                      PaymentCase{"InternalUsage", 'K', "ВЪТРЕШНО ПОТРЕБЛЕНИЕ"},
                      PaymentCase{"Damage", 'L', "ПОВРЕДИ"},
                      PaymentCase{"BankTransfer", 'M', "БАНКОВ ПРЕВОД"},
                      PaymentCase{"Reserved1", 'Q', "РЕЗЕРВ 1"},
                      PaymentCase{"Reserved2", 'U', "РЕЗЕРВ 2"}),
    [](const auto& info) { return CaseName(info); });

class Payments : public simulator_testing::StateFileTest {};

TEST_F(Payments, OtherLettersAreRefused) {
  Rig rig;
  ASSERT_FALSE(failed(rig.run(0x30, "1,40729,1")));
  ASSERT_FALSE(failed(rig.run(0x31, pt("Хляб\tБ3.00"))));
  for (const char* data : {"\tR1.00", "\tp1.00", "\tA1.00", "\tS1.00", "\tZ"})
    EXPECT_TRUE(SyntaxError(rig.run(0x35, data))) << data;
  EXPECT_EQ("1,1,300,0", rig.run(0x4C, "T").data);
}

// A part paid by card, the rest in cash with change: the change comes out of the cash.
TEST_F(Payments, ChangeComesOutOfTheCash) {
  Rig rig(cfg_);
  ASSERT_FALSE(failed(rig.run(0x30, "1,40729,1")));
  ASSERT_FALSE(failed(rig.run(0x31, pt("Хляб\tБ3.00"))));
  EXPECT_EQ("D2.00", rig.run(0x35, "\tM1.00").data);
  EXPECT_TRUE(SyntaxError(rig.run(0x35, "\tN2.50")));
  EXPECT_EQ("R3.00", rig.run(0x35, "\tP5.00").data);
  ASSERT_FALSE(failed(rig.run(0x38)));
  auto state = State();
  EXPECT_EQ("100", state["day_pay_M"]);
  EXPECT_EQ("200", state["day_pay_P"]);
  EXPECT_EQ(0u, state.count("day_pay_N"));
}

}  // namespace
