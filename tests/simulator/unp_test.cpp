// Unique sale numbers (UNP) on fiscal receipts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/simulator/printer_rig.h"
#include "tests/support/case_name.h"
#include "tools/fiscal_printer_sim/printer.h"

namespace {

using simulator_testing::failed;
using simulator_testing::pt;
using simulator_testing::Rig;

const std::string kUnp = "SM000001-0001-0000001";  // the default serial is SM000001
const std::string kSale = "1,40729,1," + kUnp;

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
  auto numbers = std::find_if(rig.journal.begin(), rig.journal.end(),
                              [](const std::string& l) { return l.rfind("БОН № ", 0) == 0; });
  ASSERT_NE(rig.journal.end(), numbers);
  EXPECT_EQ(c.lines, std::vector<std::string>(numbers + 1, rig.journal.end()));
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

// ---- the state file ---------------------------------------------------------

class DayInTheStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, mkdtemp(dir_));
    cfg_.statePath = std::string(dir_) + "/state";
  }
  void TearDown() override { std::system((std::string("rm -rf ") + dir_).c_str()); }

  std::map<std::string, std::string> State() const {
    std::map<std::string, std::string> keys;
    std::ifstream in(cfg_.statePath);
    for (std::string line; std::getline(in, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
  }

  // Opens with `data`, sells 1.00 in group Б, pays and closes.
  static void Receipt(Rig& rig, const std::string& data) {
    ASSERT_FALSE(failed(rig.run(0x30, data))) << data;
    ASSERT_FALSE(failed(rig.run(0x31, pt("x\tБ1.00"))));
    ASSERT_FALSE(failed(rig.run(0x35, "\t")));
    ASSERT_FALSE(failed(rig.run(0x38)));
  }

  char dir_[32] = "/tmp/fps-unp-XXXXXX";
  tallerin::simulator::Config cfg_;
};

const std::string kOtherUnp = "SM000001-0001-0000002";
const std::string kOtherSale = "1,40729,1," + kOtherUnp;

// The day's UNPs are kept once each; a UNP on a second receipt is a repeat.
TEST_F(DayInTheStateFile, UnpsOfTheDayAndTheirRepeats) {
  {
    Rig rig(cfg_);
    Receipt(rig, kSale);
    Receipt(rig, kOtherSale);
    EXPECT_EQ("0", State()["day_unp_repeats"]);
    Receipt(rig, kSale);
    Receipt(rig, "1,40729,1");
    ASSERT_TRUE(failed(rig.run(0x30, "1,40729,1,SM000002-0001-0000003")));
  }
  auto state = State();
  EXPECT_EQ(kUnp + "," + kOtherUnp, state["day_unps"]);
  EXPECT_EQ("1", state["day_unp_repeats"]);
  EXPECT_EQ("4", state["day_receipts"]);
  {
    Rig rig(cfg_);  // after a restart the day goes on
    Receipt(rig, kOtherSale);
    EXPECT_EQ("2", State()["day_unp_repeats"]);
    ASSERT_FALSE(failed(rig.run(0x45, "0")));
  }
  state = State();
  EXPECT_EQ("", state["day_unps"]);
  EXPECT_EQ("0", state["day_unp_repeats"]);
}

// A state file written before UNPs existed goes on as it was.
TEST_F(DayInTheStateFile, AnOlderFileLoads) {
  {
    std::ofstream old(cfg_.statePath);
    old << "receipts=7\nfiscal_receipts=6\nz_number=1\nday_receipts=3\nday_voids=50\n"
           "day_groups=0,1200,0,0\nday_pay_P=1200\noperator_1=3,1200,50\n"
           "fm_1=140524,2,0,300,0,0\n";
  }
  Rig rig(cfg_);
  EXPECT_EQ("1,0.00,12.00,0.00,0.00", rig.run(0x45, "2").data);
  EXPECT_EQ("8,7", rig.run(0x30, kSale).data);
  auto state = State();
  EXPECT_EQ(kUnp, state["day_unps"]);
  EXPECT_EQ("0", state["day_unp_repeats"]);
  EXPECT_EQ("0,1200,0,0", state["day_groups"]);
  EXPECT_EQ("3,1200,50", state["operator_1"]);
  EXPECT_EQ("140524,2,0,300,0,0", state["fm_1"]);
}

}  // namespace
