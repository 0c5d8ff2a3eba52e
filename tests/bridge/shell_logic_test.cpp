// The portable decisions of the Windows shell: the server installation check and
// its command line, the settings controls, and the numeric and date edits.
#include <gtest/gtest.h>

#include <clocale>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/bridge/bridge_fakes.h"
#include "bridge/core/bridge_texts.h"
#include "bridge/core/printer.h"
#include "bridge/core/server_check.h"
#include "bridge/core/window_values.h"

namespace kestrell {
namespace {

using testing::Cp;

// The user answers the question with `answer` and the shown texts are recorded.
class AnsweringUi : public BridgeUi {
 public:
  // The answer returned by every AskYesNo call; the texts of questions and messages are recorded
  // in the order they were shown.
  bool answer = false;
  std::vector<std::string> questions;
  std::vector<std::string> messages;
  void ShowMessage(const std::string& text, MessageKind) override { messages.push_back(text); }
  bool AskYesNo(const std::string& text) override {
    questions.push_back(text);
    return answer;
  }
  // Notify and the printer callbacks fail the test, because the server check may only ask
  // questions and show messages.
  void Notify(const std::string&, MessageKind) override { ADD_FAILURE() << "not expected"; }
  void PrinterReadinessChanged(bool, const std::string&) override {
    ADD_FAILURE() << "not expected";
  }
  void PrinterIdentified(const DeviceIdentity&) override { ADD_FAILURE() << "not expected"; }
};

// Scripted installation: creatable answers the object-creation check, exists answers the
// program-file check, and startThrows makes RunProgram throw BridgeError. run is what a started
// registration returns, and creation attempts, command lines and timeouts are recorded.
class FakeInstallation : public ServerInstallation {
 public:
  bool creatable = false;
  bool exists = true;
  bool startThrows = false;
  ProgramRun run{ProgramRun::Outcome::Exited, 0};
  std::string path = Cp("C:\\Program Files\\Каса\\Tallerin.exe");
  int creations = 0;
  std::vector<std::string> started;
  std::vector<int> timeouts;
  // Counts every creation attempt so a test can check that the object is tried exactly once.
  bool CanCreateObject() override { return ++creations, creatable; }
  std::string ServerProgramPath() override { return path; }
  bool ProgramExists(const std::string& p) override {
    // The check must look for the exact path the installation reported.
    EXPECT_EQ(p, path);
    return exists;
  }
  ProgramRun RunProgram(const std::string& commandLine, int timeoutMs) override {
    // Throws before recording, so a start that throws leaves started empty.
    if (startThrows) throw BridgeError("no start");
    started.push_back(commandLine);
    timeouts.push_back(timeoutMs);
    return run;
  }
};

// The path is wrapped in double quotes and separated from /regserver by a tab, not a space,
// whether or not it holds spaces or non-ASCII letters.
TEST(RegistrationCommandLine, QuotesThePathAndKeepsTheTabAndTheSwitch) {
  EXPECT_EQ(RegistrationCommandLine("C:\\Program Files\\Tallerin.exe"),
            "\"C:\\Program Files\\Tallerin.exe\"\t/regserver");
  EXPECT_EQ(RegistrationCommandLine(Cp("Z:\\тест\\Tallerin.exe")),
            Cp("\"Z:\\тест\\Tallerin.exe\"\t/regserver"));
}

// A creatable object ends the check at once: one creation attempt, and no question, message or
// program start.
TEST(CheckServerInstalled, RegisteredServerAsksNothing) {
  FakeInstallation installation;
  installation.creatable = true;
  AnsweringUi ui;
  EXPECT_EQ(CheckServerInstalled(installation, ui), ServerCheckOutcome::Installed);
  EXPECT_EQ(installation.creations, 1);
  EXPECT_TRUE(ui.questions.empty());
  EXPECT_TRUE(ui.messages.empty());
  EXPECT_TRUE(installation.started.empty());
}

struct UnregisteredCase {
  const char* name;
  bool answer;
  bool exists;
  bool startThrows;
  ProgramRun run;  // how the registering process ended
  ServerCheckOutcome outcome;
  bool started;
  std::string message;  // UTF-8; the path stands for "%p"
};

// A registration that ran and exited with code 0, the success case.
const ProgramRun kExited0{ProgramRun::Outcome::Exited, 0};

class CheckServerUnregistered : public ::testing::TestWithParam<UnregisteredCase> {};

// Every unregistered case asks the same single question first; only a yes leads on to the program
// check and the start.
TEST_P(CheckServerUnregistered, AsksThenActs) {
  const UnregisteredCase& c = GetParam();
  FakeInstallation installation;
  installation.exists = c.exists;
  installation.startThrows = c.startThrows;
  installation.run = c.run;
  AnsweringUi ui;
  ui.answer = c.answer;
  EXPECT_EQ(CheckServerInstalled(installation, ui), c.outcome);
  ASSERT_EQ(ui.questions.size(), 1u);
  EXPECT_EQ(
      ui.questions[0],
      Cp("Модула за фискалния принтер не е инсталиран!\r\nИскате ли да го регистрирате сега?"));
  if (c.started) {
    ASSERT_EQ(installation.started.size(), 1u);
    // The start uses the command line built from the reported path and waits 15000 ms, the 15
    // seconds quoted in the timeout message.
    EXPECT_EQ(installation.started[0], "\"" + installation.path + "\"\t/regserver");
    EXPECT_EQ(installation.timeouts, std::vector<int>{15000});
  } else {
    EXPECT_TRUE(installation.started.empty());
  }
  if (c.message.empty()) {
    EXPECT_TRUE(ui.messages.empty());
  } else {
    std::string expected = Cp(c.message);
    const std::size_t at = expected.find("%p");
    // Only the first %p is replaced, which is all any of these messages holds.
    if (at != std::string::npos) expected.replace(at, 2, installation.path);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], expected);
  }
}

// A no declines silently, and exit code 0 registers silently. A non-zero exit code is shown in
// hexadecimal. A timeout, a process that never started and a missing program each give their own
// message. A start that throws shows the exception text after the common prefix. The missing
// program is detected before any start is tried.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckServerUnregistered,
    ::testing::Values(
        UnregisteredCase{"No", false, true, false, kExited0, ServerCheckOutcome::Declined, false,
                         ""},
        UnregisteredCase{"YesRegistered", true, true, false, kExited0,
                         ServerCheckOutcome::Registered, true, ""},
        UnregisteredCase{"YesRegistrationFails",
                         true,
                         true,
                         false,
                         {ProgramRun::Outcome::Exited, 0x80070005ul},
                         ServerCheckOutcome::RegistrationFailed,
                         true,
                         "Неуспешно инсталиране - регистрацията завърши с грешка 0x80070005! "},
        UnregisteredCase{"YesRegistrationDoesNotEnd",
                         true,
                         true,
                         false,
                         {ProgramRun::Outcome::TimedOut, 0},
                         ServerCheckOutcome::RegistrationFailed,
                         true,
                         "Неуспешно инсталиране - регистрацията не завърши за 15 секунди! "},
        UnregisteredCase{"YesProgramDoesNotStart",
                         true,
                         true,
                         false,
                         {ProgramRun::Outcome::NotStarted, 0},
                         ServerCheckOutcome::RegistrationFailed,
                         true,
                         "Неуспешно инсталиране - %p не може да бъде стартиран! "},
        UnregisteredCase{"YesProgramMissing", true, false, false, kExited0,
                         ServerCheckOutcome::ProgramMissing, false,
                         "Неуспешно инсталиране - %p липсва! "},
        UnregisteredCase{"YesStartThrows", true, true, true, kExited0,
                         ServerCheckOutcome::StartFailed, false,
                         "Неуспешно инсталиране - no start"}),
    [](const auto& info) { return std::string(info.param.name); });

// ControlsFromSettings turns the numbers into edit texts. SettingsFromControls uses its second
// argument for every field no control shows, so passing defaults loses the pause and the second
// total, while passing the original keeps them.
TEST(SettingsControls, RoundTripKeepsEveryShownSettingAndTheHiddenOnes) {
  BridgeSettings settings;
  settings.watchedDirectory = Cp("Z:\\tmp\\бонове");
  settings.fileNamePrefix = "bon";
  settings.pollIntervalMs = 250;
  settings.operatorNumber = 7;
  settings.password = Cp("паро1а");
  settings.keepProcessedFiles = true;
  settings.showAsTrayIcon = true;
  settings.useDosCodeTable = false;
  settings.linePauseMs = 300;
  settings.secondTotal = 2;
  const SettingsControls controls = ControlsFromSettings(settings);
  EXPECT_EQ(controls.vreme, "250");
  EXPECT_EQ(controls.operatorNumber, "7");
  EXPECT_EQ(controls.password, settings.password);
  const BridgeSettings back = SettingsFromControls(controls, BridgeSettings{});
  EXPECT_EQ(back.watchedDirectory, settings.watchedDirectory);
  EXPECT_EQ(back.fileNamePrefix, "bon");
  EXPECT_EQ(back.pollIntervalMs, 250);
  EXPECT_EQ(back.operatorNumber, 7);
  EXPECT_EQ(back.password, settings.password);
  EXPECT_TRUE(back.keepProcessedFiles);
  EXPECT_TRUE(back.showAsTrayIcon);
  EXPECT_FALSE(back.useDosCodeTable);
  // No control shows these: they stay as they were in memory.
  EXPECT_EQ(back.linePauseMs, 0);
  EXPECT_EQ(back.secondTotal, 0);
  const BridgeSettings kept = SettingsFromControls(controls, settings);
  EXPECT_EQ(kept.linePauseMs, 300);
  EXPECT_EQ(kept.secondTotal, 2);
}

// A numeric edit that does not read as a number makes the whole conversion throw, whichever of the
// two edits it is.
TEST(SettingsControls, ANumericEditWithoutANumberSavesNothing) {
  SettingsControls controls = ControlsFromSettings(BridgeSettings{});
  controls.vreme = "12a";
  EXPECT_THROW(SettingsFromControls(controls, BridgeSettings{}), BridgeError);
  controls.vreme = "0";
  controls.operatorNumber = "x";
  EXPECT_THROW(SettingsFromControls(controls, BridgeSettings{}), BridgeError);
}

struct NumberCase {
  const char* text;
  bool valid;
  int value;
};

// Blanks around the number are allowed and an empty edit reads as 0. A decimal point rounds the
// value, so 2.5 becomes 3 and 2.4 becomes 2. A comma, an exponent, an int overflow or a lone point
// is refused.
TEST(NumericEditValue, RoundsAndReadsADecimalPoint) {
  const NumberCase cases[] = {
      {"1000", true, 1000}, {"", true, 0},     {"  42 ", true, 42}, {"0", true, 0},
      {"2.5", true, 3},     {"2.4", true, 2},  {"+7", true, 7},     {"-3", true, -3},
      {"2,5", false, 0},    {"abc", false, 0}, {"1e3", false, 0},   {"99999999999", false, 0},
      {".", false, 0},
  };
  for (const NumberCase& c : cases) {
    const auto value = NumericEditValue(c.text);
    EXPECT_EQ(value.has_value(), c.valid) << "'" << c.text << "'";
    // value is checked again, so a wrong has_value result cannot lead to dereferencing an empty
    // optional.
    if (c.valid && value) {
      EXPECT_EQ(*value, c.value) << "'" << c.text << "'";
    }
  }
}

TEST(NumericEditValue, IgnoresTheLocalesDecimalComma) {
  // The global locale is saved, switched to one with a decimal comma, and restored before any
  // assertion can end the test early.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  const std::string saved = previous ? previous : "C";
  if (std::setlocale(LC_ALL, "bg_BG.UTF-8") == nullptr) GTEST_SKIP() << "no bg_BG.UTF-8 locale";
  const auto value = NumericEditValue("1.6");
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_TRUE(value.has_value());
  // 1.6 rounds to 2, so the point was read as a decimal point even under that locale.
  EXPECT_EQ(*value, 2);
}

struct DateCase {
  const char* text;
  int day, month, year;  // 0: invalid
};

// Day, month and year are split at a dot, slash or dash, and the day and month may have one or two
// digits. A two-digit year such as 24 becomes 2024. A three-digit year, an extra part, a letter,
// day 0, day 32, month 13 or 29 February of a non-leap year all throw. A blank edit gives 30
// December 1899.
TEST(DateFromEditText, ReadsTheDateEditsAndSendsThemAsDdMmYy) {
  const DateCase cases[] = {
      {"01.05.2024", 1, 5, 2024},  {"1.5.2024", 1, 5, 2024}, {"31/05/24", 31, 5, 2024},
      {"29-02-2024", 29, 2, 2024}, {"", 30, 12, 1899},       {"   ", 30, 12, 1899},
      {"29.02.2023", 0, 0, 0},     {"32.01.2024", 0, 0, 0},  {"01.13.2024", 0, 0, 0},
      {"01.05", 0, 0, 0},          {"01.05.202", 0, 0, 0},   {"a1.05.2024", 0, 0, 0},
      {"01.05.2024.1", 0, 0, 0},   {"00.05.2024", 0, 0, 0},
  };
  for (const DateCase& c : cases) {
    if (c.day == 0) {
      EXPECT_THROW(DateFromEditText(c.text), BridgeError) << "'" << c.text << "'";
      continue;
    }
    const CalendarDate date = DateFromEditText(c.text);
    EXPECT_EQ(date.day, c.day) << c.text;
    EXPECT_EQ(date.month, c.month) << c.text;
    EXPECT_EQ(date.year, c.year) << c.text;
  }
  // Day, month and year are written as two digits each, so the blank date gives 301299 and 1 May
  // 2024 gives 010524.
  EXPECT_EQ(FormatDdMmYy(DateFromEditText("")), "301299");
  EXPECT_EQ(FormatDdMmYy(DateFromEditText("01.05.2024")), "010524");
}

}  // namespace
}  // namespace kestrell
