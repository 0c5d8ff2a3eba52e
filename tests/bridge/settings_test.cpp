/*
 * Checks how the bridge settings are read from and written to an INI file with a [FiscPrint]
 * section. The tests cover the defaults for a missing file or an unreadable value, integers in
 * decimal or hexadecimal, the clamp on the line pause, and which keys a write touches. The FiskIni
 * fixture gives each test a fresh temporary directory and a file path inside it. IniWith writes
 * the section header followed by the given body and returns that path, so a test only supplies key
 * lines. Section and key names are matched without regard to case, as the lowercase header and
 * mixed-case keys show.
 */
#include "bridge/core/settings.h"

#include <gtest/gtest.h>

#include "tests/bridge/bridge_fakes.h"

namespace kestrell {
namespace {

using testing::Cp;

class FiskIni : public ::testing::Test {
 protected:
  std::filesystem::path IniWith(const std::string& body) {
    testing::WriteBytes(ini_, "[FiscPrint]\r\n" + body);
    return ini_;
  }
  testing::TemporaryDirectory directory_;
  // Declared after directory_, so the directory already exists when this path is built from it;
  // members are initialized in declaration order.
  std::filesystem::path ini_ = directory_.path() / "Fisk.ini";
};

TEST_F(FiskIni, MissingFileGivesEveryDefault) {
  const BridgeSettings settings = ReadSettings(ini_);
  EXPECT_EQ(settings.watchedDirectory, "c:\\BON");
  EXPECT_EQ(settings.fileNamePrefix, "");
  EXPECT_EQ(settings.pollIntervalMs, 1000);
  EXPECT_EQ(settings.operatorNumber, 1);
  EXPECT_EQ(settings.password, "40729");
  EXPECT_FALSE(settings.keepProcessedFiles);
  EXPECT_FALSE(settings.showAsTrayIcon);
  EXPECT_TRUE(settings.useDosCodeTable);
  EXPECT_EQ(settings.linePauseMs, 0);
  EXPECT_EQ(settings.secondTotal, 0);
  EXPECT_TRUE(settings.uniqueSaleNumbers);
  EXPECT_EQ(settings.operatorCode, "");
  // Reading a missing file takes every value from the defaults and creates nothing.
  EXPECT_FALSE(std::filesystem::exists(ini_));
}

TEST_F(FiskIni, ReadsEveryKeyOfItsSectionOnly) {
  // The operator=7 under [Other] must not win over operator=3 in the lowercase [fiscprint]
  // section. The blanks around the key, the equals sign and the value are trimmed.
  testing::WriteBytes(ini_, Cp("[Other]\r\noperator=7\r\n[fiscprint]\r\n"
                               "Directory = d:\\Продажби \r\nfilemaska=cash\r\n"
                               "VremeZaProverkaMS=250\r\noperator=3\r\npassword=0000\r\n"
                               "PaziObraboteniFajlove=1\r\nShowAsTrayIcon=1\r\nShowDOSText=0\r\n"
                               "sleep=20\r\nsecondtotal=1\r\nUNP=0\r\nKodNaOperatora=KS01\r\n"));
  const BridgeSettings settings = ReadSettings(ini_);
  EXPECT_EQ(settings.watchedDirectory, Cp("d:\\Продажби"));
  EXPECT_EQ(settings.fileNamePrefix, "cash");
  EXPECT_EQ(settings.pollIntervalMs, 250);
  EXPECT_EQ(settings.operatorNumber, 3);
  EXPECT_EQ(settings.password, "0000");
  EXPECT_TRUE(settings.keepProcessedFiles);
  EXPECT_TRUE(settings.showAsTrayIcon);
  EXPECT_FALSE(settings.useDosCodeTable);
  EXPECT_EQ(settings.linePauseMs, 20);
  EXPECT_EQ(settings.secondTotal, 1);
  EXPECT_FALSE(settings.uniqueSaleNumbers);
  EXPECT_EQ(settings.operatorCode, "KS01");
}

TEST_F(FiskIni, EmptyTextValueIsNotTheDefault) {
  // An empty text value is taken as it stands, whereas an unreadable number falls back to its
  // default.
  EXPECT_EQ(ReadSettings(IniWith("password=\r\n")).password, "");
}

struct IntegerCase {
  const char* line;
  int operatorNumber;
};
void PrintTo(const IntegerCase& c, std::ostream* out) { *out << testing::Printable(c.line); }

class OperatorValue : public FiskIni, public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(OperatorValue, IsDecimalOrHexadecimalElseTheDefault) {
  EXPECT_EQ(ReadSettings(IniWith(GetParam().line)).operatorNumber, GetParam().operatorNumber);
}

// The prefixes 0x, 0X and $ mark hexadecimal, and a minus sign is accepted. Trailing junk, an
// empty digit part, a value beyond int or a missing key all give the default 1.
INSTANTIATE_TEST_SUITE_P(
    Forms, OperatorValue,
    ::testing::Values(IntegerCase{"operator=0x10", 16}, IntegerCase{"operator=$10", 16},
                      IntegerCase{"operator=0XfF", 255}, IntegerCase{"operator=12", 12},
                      IntegerCase{"operator=-4", -4}, IntegerCase{"operator=abc", 1},
                      IntegerCase{"operator=12abc", 1}, IntegerCase{"operator=", 1},
                      IntegerCase{"operator=$", 1}, IntegerCase{"operator=0x", 1},
                      IntegerCase{"operator=99999999999", 1}, IntegerCase{"other=5", 1}));

struct SleepCase {
  const char* value;
  int linePauseMs;
};
void PrintTo(const SleepCase& c, std::ostream* out) { *out << "sleep=" << c.value; }

class SleepValue : public FiskIni, public ::testing::WithParamInterface<SleepCase> {};

TEST_P(SleepValue, IsForcedIntoZeroToOneThousand) {
  EXPECT_EQ(ReadSettings(IniWith(std::string("sleep=") + GetParam().value)).linePauseMs,
            GetParam().linePauseMs);
}

// $3E8 is 1000 in hexadecimal, so the clamp applies after parsing. The upper bound 1000 is
// inclusive, and -5 is raised to 0.
INSTANTIATE_TEST_SUITE_P(Range, SleepValue,
                         ::testing::Values(SleepCase{"-5", 0}, SleepCase{"5000", 1000},
                                           SleepCase{"1000", 1000}, SleepCase{"0", 0},
                                           SleepCase{"300", 300}, SleepCase{"$3E8", 1000}));

// A non-integer falls back to each key's own default, which is true for ShowDOSText and false for
// ShowAsTrayIcon.
TEST_F(FiskIni, BooleanIsAnyNonZeroInteger) {
  EXPECT_TRUE(ReadSettings(IniWith("ShowDOSText=2")).useDosCodeTable);
  EXPECT_FALSE(ReadSettings(IniWith("ShowDOSText=0")).useDosCodeTable);
  EXPECT_TRUE(ReadSettings(IniWith("ShowDOSText=yes")).useDosCodeTable);  // default true
  EXPECT_FALSE(ReadSettings(IniWith("ShowAsTrayIcon=yes")).showAsTrayIcon);
}

TEST_F(FiskIni, WriteCreatesTheFileWithTheEightKeysInOrder) {
  BridgeSettings settings;
  settings.watchedDirectory = Cp("d:\\Каса");
  settings.fileNamePrefix = "cash";
  settings.pollIntervalMs = 500;
  settings.operatorNumber = 2;
  settings.password = "123";
  settings.keepProcessedFiles = true;
  settings.useDosCodeTable = false;
  settings.linePauseMs = 40;
  settings.secondTotal = 1;
  WriteSettings(ini_, settings);
  // Only the eight keys with a control are written, after the section header and in a fixed order
  // that differs from the order of the fields. Each line ends with CR LF.
  EXPECT_EQ(testing::ReadBytes(ini_),
            Cp("[FiscPrint]\r\nShowAsTrayIcon=0\r\nVremeZaProverkaMS=500\r\nShowDOSText=0\r\n"
               "PaziObraboteniFajlove=1\r\noperator=2\r\npassword=123\r\n"
               "directory=d:\\Каса\r\nfilemaska=cash\r\n"));
}

TEST_F(FiskIni, WriteLeavesOtherKeysAndSectionsAsTheyAre) {
  testing::WriteBytes(ini_,
                      "; settings of the bridge\r\n[FiscPrint]\r\nsleep=25\r\noperator=9\r\n"
                      "secondtotal=1\r\ncustom=keep me\r\n\r\n[Other]\r\ndirectory=x\r\n");
  BridgeSettings settings = ReadSettings(ini_);
  settings.operatorNumber = 4;
  WriteSettings(ini_, settings);
  // Existing lines keep their place, and only the value of a key already present changes. Missing
  // keys are appended at the end of the section, before its blank separator line. The [Other]
  // section, with its own directory key, is left untouched.
  EXPECT_EQ(testing::ReadBytes(ini_),
            "; settings of the bridge\r\n[FiscPrint]\r\nsleep=25\r\noperator=4\r\n"
            "secondtotal=1\r\ncustom=keep me\r\nShowAsTrayIcon=0\r\nVremeZaProverkaMS=1000\r\n"
            "ShowDOSText=1\r\nPaziObraboteniFajlove=0\r\npassword=40729\r\n"
            "directory=c:\\BON\r\nfilemaska=\r\n\r\n[Other]\r\ndirectory=x\r\n");
  // sleep and secondtotal survive the write, because a write keeps the keys already present in the
  // section.
  const BridgeSettings reread = ReadSettings(ini_);
  EXPECT_EQ(reread.linePauseMs, 25);
  EXPECT_EQ(reread.secondTotal, 1);
  EXPECT_EQ(reread.operatorNumber, 4);
}

// The keys the window has no control for are never written.
TEST_F(FiskIni, WriteDoesNotWriteTheKeysWithoutAControl) {
  // These fields are set away from their defaults, yet the file read back gives the defaults and
  // holds none of their keys.
  BridgeSettings settings;
  settings.linePauseMs = 700;
  settings.secondTotal = 3;
  settings.uniqueSaleNumbers = false;
  settings.operatorCode = "KS01";
  WriteSettings(ini_, settings);
  const BridgeSettings reread = ReadSettings(ini_);
  EXPECT_EQ(reread.linePauseMs, 0);
  EXPECT_EQ(reread.secondTotal, 0);
  EXPECT_TRUE(reread.uniqueSaleNumbers);
  EXPECT_EQ(reread.operatorCode, "");
  for (const char* key : {"sleep", "secondtotal", "UNP", "KodNaOperatora"}) {
    EXPECT_EQ(testing::ReadBytes(ini_).find(key), std::string::npos) << key;
  }
}

// The HTTP door's keys: off when missing, read as they stand, never written.
TEST_F(FiskIni, HttpKeysAreReadAndNeverWritten) {
  EXPECT_EQ(ReadSettings(ini_).httpListen, "");
  testing::WriteBytes(ini_,
                      "[FiscPrint]\r\nHttpListen=0.0.0.0:8080\r\nhttptoken=0123456789abcdef\r\n"
                      "HttpAllowOrigin=http://till.local, http://office.local\r\n");
  BridgeSettings settings = ReadSettings(ini_);
  EXPECT_EQ(settings.httpListen, "0.0.0.0:8080");
  EXPECT_EQ(settings.httpToken, "0123456789abcdef");
  EXPECT_EQ(settings.httpAllowOrigin, "http://till.local, http://office.local");
  // The file is removed first, so the new file can only contain what the write itself puts there.
  std::filesystem::remove(ini_);
  WriteSettings(ini_, settings);
  EXPECT_EQ(testing::ReadBytes(ini_).find("Http"), std::string::npos);
}

}  // namespace
}  // namespace kestrell
