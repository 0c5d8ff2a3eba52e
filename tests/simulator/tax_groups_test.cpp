// Tax groups А..З: the letters on a sale, the replies that list group sums, the
// reports and the state file. Groups Д..З show in a reply or a state line only
// when one of them has a sum.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/simulator/printer_rig.h"
#include "tests/support/case_name.h"
#include "tools/fiscal_printer_sim/printer.h"

namespace {

using simulator_testing::failed;
using simulator_testing::Line;
using simulator_testing::Receipt;
using simulator_testing::Rig;
using simulator_testing::RowValue;
using simulator_testing::SyntaxError;

struct GroupCase {
  const char* name;
  unsigned char letter;   // the group's byte on the line
  std::string row;        // the sale's amount and group as printed, "" when refused
  std::string subtotal;   // the 0x33 reply
  std::string voidState;  // the 0x67 reply
};

TALLERIN_CASE_PRINTER(GroupCase)

class GroupLetters : public ::testing::TestWithParam<GroupCase> {};

// A sale of 1.00 in the group; a letter past З is a syntax error.
TEST_P(GroupLetters, TakeTheSaleIntoTheirGroup) {
  const GroupCase& c = GetParam();
  Rig rig;
  ASSERT_FALSE(failed(rig.run(0x30, "1,40729,1")));
  auto sale = rig.run(0x31, std::string("x\t") + static_cast<char>(c.letter) + "1.00");
  if (c.row.empty()) {
    EXPECT_TRUE(SyntaxError(sale));
    EXPECT_EQ("1,0,0,0,0,0,1", rig.run(0x67).data);
    return;
  }
  ASSERT_FALSE(failed(sale));
  EXPECT_EQ(Line("x", c.row), rig.journal.back());
  EXPECT_EQ(c.subtotal, rig.run(0x33).data);
  EXPECT_EQ(c.voidState, rig.run(0x67).data);
}

const char* const kFirstFour = "1,100,0,0,0,1,1";

INSTANTIATE_TEST_SUITE_P(
    Letters, GroupLetters,
    ::testing::Values(
        GroupCase{"A", 0x80, "1.00 А", "1.00,1.00,0.00,0.00,0.00", kFirstFour},
        GroupCase{"GInCp1251", 0xC3, "1.00 Г", "1.00,0.00,0.00,0.00,1.00", "1,0,0,0,100,1,1"},
        GroupCase{"D", 0x84, "1.00 Д", "1.00,0.00,0.00,0.00,0.00,1.00,0.00,0.00,0.00",
                  "1,0,0,0,0,1,1,100,0,0,0"},
        GroupCase{"E", 0x85, "1.00 Е", "1.00,0.00,0.00,0.00,0.00,0.00,1.00,0.00,0.00",
                  "1,0,0,0,0,1,1,0,100,0,0"},
        GroupCase{"ZhInCp1251", 0xC6, "1.00 Ж", "1.00,0.00,0.00,0.00,0.00,0.00,0.00,1.00,0.00",
                  "1,0,0,0,0,1,1,0,0,100,0"},
        GroupCase{"Z", 0x87, "1.00 З", "1.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00,1.00",
                  "1,0,0,0,0,1,1,0,0,0,100"},
        GroupCase{"ZInCp1251", 0xC7, "1.00 З", "1.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00,1.00",
                  "1,0,0,0,0,1,1,0,0,0,100"},
        GroupCase{"IRefused", 0x88, "", "", ""}, GroupCase{"IInCp1251Refused", 0xC8, "", "", ""}),
    [](const auto& info) { return CaseName(info); });

class GroupsOfTheDay : public simulator_testing::StateFileTest {};

// A day with sales in Б and Ж and a reversal in Е: the reports and the state file
// carry all eight groups, across a restart and into the fiscal memory.
TEST_F(GroupsOfTheDay, CarryEightGroupsWhenTheLaterOnesAreUsed) {
  const std::string eight = "0.00,2.00,0.00,0.00,0.00,0.00,3.00,0.00";
  {
    Rig rig(cfg_);
    Receipt(rig, {"Хляб\tБ2.00", "Вино\tЖ3.00"});
    Receipt(rig, {"Вино\tЕ1.50"},
            "1,40729,1,SM000001-0001-0000001,S,1,000001,15-05-24 12:00:00,55000001");
  }
  auto state = State();
  EXPECT_EQ("0,200,0,0,0,0,300,0", state["day_groups"]);
  EXPECT_EQ("0,0,0,0,0,150,0,0", state["day_storno_groups"]);

  Rig rig(cfg_);
  EXPECT_EQ("0," + eight, rig.run(0x45, "2").data);
  EXPECT_EQ("3.00", RowValue(rig, "ОБОРОТ Ж"));
  EXPECT_EQ("2.00", RowValue(rig, "ОБОРОТ Б"));
  EXPECT_EQ("0.00", RowValue(rig, "ОБОРОТ А")) << "А..Г are always shown";
  EXPECT_FALSE(rig.printed("ОБОРОТ Д")) << "Д..З only with a sum";
  EXPECT_EQ("5.00", RowValue(rig, "ОБЩ ОБОРОТ"));
  EXPECT_EQ("1.50", RowValue(rig, "СТОРНО ОБОРОТ Е"));
  EXPECT_FALSE(rig.printed("СТОРНО ОБОРОТ Ж"));
  EXPECT_EQ("1.50", RowValue(rig, "ОБЩ СТОРНО ОБОРОТ"));

  EXPECT_EQ("1," + eight, rig.run(0x45, "0").data);
  state = State();
  EXPECT_EQ("150524,1,0,200,0,0,0,0,300,0", state["fm_1"]);
  EXPECT_EQ("0,0,0,0", state["day_groups"]) << "back to four with Д..З at zero";

  Rig restarted(cfg_);
  EXPECT_EQ("1," + eight, restarted.run(0x45, "8").data);
  restarted.journal.clear();
  EXPECT_EQ("1", restarted.run(0x49, "1,1").data);
  EXPECT_EQ("3.00", RowValue(restarted, "  ОБОРОТ Ж"));
  EXPECT_EQ("3.00", RowValue(restarted, "ОБОРОТ Ж"));
}

// The fiscal memory and the day written in the four-group form load as they were.
TEST_F(GroupsOfTheDay, TheFourGroupFormLoads) {
  {
    std::ofstream old(cfg_.statePath);
    old << "z_number=1\nday_groups=10,20,30,40\nday_storno_groups=1,2,3,4\n"
           "fm_1=140524,2,0,300,0,0\n";
  }
  Rig rig(cfg_);
  EXPECT_EQ("1,0.10,0.20,0.30,0.40", rig.run(0x45, "2").data);
  EXPECT_EQ("0.10", RowValue(rig, "ОБЩ СТОРНО ОБОРОТ"));
  EXPECT_EQ("1,0.00,3.00,0.00,0.00", rig.run(0x45, "8").data);
}

}  // namespace
