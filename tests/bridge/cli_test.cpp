// kestrell-cli's arguments and its run on a recording printer.
#include "bridge/cli/cli_app.h"

#include <gtest/gtest.h>

#include <sstream>

#include "bridge/core/file_system.h"
#include "tests/bridge/bridge_fakes.h"

namespace kestrell::cli {
namespace {

using kestrell::testing::Cp;
using Arguments = std::vector<std::string>;

// Options can come in any order. When --report is not given, reportKey stays empty.
TEST(CliArguments, ReadsEveryOption) {
  std::string error;
  const auto options =
      ParseCliArguments({"--ini", "/etc/Fisk.ini", "--port", "/dev/ttyS0", "--once"}, error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->iniFile, "/etc/Fisk.ini");
  EXPECT_EQ(options->port, "/dev/ttyS0");
  EXPECT_TRUE(options->once);
  EXPECT_FALSE(options->reportKey);
}

// --report takes its key and then up to two more words, and it may come before or after the other
// options. Three cases: "PO" alone leaves reportFirstArgument empty. "DATE Дата" fills only the
// first argument, and the UTF-8 word arrives as its code page 1251 bytes. "FP 010524 310524" fills
// both.
TEST(CliArguments, ReportTakesUpToTwoArguments) {
  std::string error;
  auto options = ParseCliArguments({"--report", "PO", "--ini", "f", "--port", "p"}, error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->reportKey, "PO");
  EXPECT_FALSE(options->reportFirstArgument);

  options = ParseCliArguments({"--ini", "f", "--port", "p", "--report", "DATE", "Дата"}, error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->reportFirstArgument, Cp("Дата"));
  EXPECT_FALSE(options->reportSecondArgument);

  options =
      ParseCliArguments({"--ini", "f", "--port", "p", "--report", "FP", "010524", "310524"}, error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->reportSecondArgument, "310524");
}

// Each parameter is an argument list that ParseCliArguments must refuse, and it must also leave a
// non-empty reason in error.
class BadArguments : public ::testing::TestWithParam<Arguments> {};

TEST_P(BadArguments, AreRejectedWithAReason) {
  std::string error;
  EXPECT_FALSE(ParseCliArguments(GetParam(), error));
  EXPECT_FALSE(error.empty());
}

// The refused lists, in order: --port is missing; --ini is missing; --ini is followed by another
// option instead of a value; the option is unknown; --report has no key; the key "dosn" is written
// in lower case.
INSTANTIATE_TEST_SUITE_P(Cases, BadArguments,
                         ::testing::Values(Arguments{"--ini", "f"}, Arguments{"--port", "p"},
                                           Arguments{"--ini", "--port", "p"},
                                           Arguments{"--ini", "f", "--port", "p", "--fast"},
                                           Arguments{"--ini", "f", "--port", "p", "--report"},
                                           Arguments{"--ini", "f", "--port", "p", "--report",
                                                     "dosn"}));

// An Error message gets "kestrell-cli: error: " in front and an Information message gets
// "kestrell-cli: ". The code page 1251 text comes out as UTF-8, each "\r\n" becomes "\n", and
// every message ends with "\n".
TEST(StreamUi, WritesUtf8LinesToTheStream) {
  std::ostringstream out;
  StreamUi ui(out);
  ui.ShowMessage(Cp("Не успях да преименувам x\r\nСъобщете незабавно на ИТ отдела!"),
                 MessageKind::Error);
  ui.ShowMessage(Cp("Отворен е бон!"), MessageKind::Information);
  EXPECT_EQ(out.str(),
            "kestrell-cli: error: Не успях да преименувам x\nСъобщете незабавно на ИТ отдела!\n"
            "kestrell-cli: Отворен е бон!\n");
}

// A sleeper that asks the run to stop at its stopAtPause-th pause (never when 0).
struct StoppingSleeper : kestrell::testing::RecordingSleeper {
  // The run's stop flag, which Sleep sets. It must be set before Sleep reaches the pause numbered
  // stopAtPause.
  std::atomic<bool>* stop = nullptr;
  // The count is taken after the pause is recorded, so 0 can never match and the run is never
  // stopped.
  std::size_t stopAtPause = 0;
  void Sleep(int ms) override {
    RecordingSleeper::Sleep(ms);
    if (pauses.size() == stopAtPause) *stop = true;
  }
};

class CliRun : public ::testing::Test {
 protected:
  // The default is a single run, with a port that leads nowhere. The settings file names the
  // watched directory, turns the DOS table off and sets a polling interval of 10 ms.
  CliRun() {
    sleeper_.stop = &stop_;
    options_.iniFile = ini_.path() / "Fisk.ini";
    options_.port = "/dev/null";
    options_.once = true;
    WriteIni("");
  }

  // Every call rewrites the whole settings file. extra is appended after the fixed keys, so a test
  // can add keys such as HttpListen.
  void WriteIni(const std::string& extra) {
    kestrell::testing::WriteBytes(options_.iniFile,
                                  "[FiscPrint]\r\ndirectory=" + TextFromPath(watched_.path()) +
                                      "\r\nShowDOSText=0\r\nVremeZaProverkaMS=10\r\n" + extra);
  }
  // The content is written as code page 1251 bytes, as a cash register would write it.
  void WriteSalesFile(const std::string& name, const std::string& utf8) {
    kestrell::testing::WriteBytes(watched_.path() / name, Cp(utf8));
  }
  // stop_ is passed to the run and is also the flag that sleeper_ sets, so a pause can end the
  // polling loop.
  int Run() {
    return RunKestrellCli(options_,
                          CliServices{printer_, ui_, clock_, sleeper_, files_, out_, stop_});
  }

  // These are declared first, so they are destroyed last. Their directories therefore outlive
  // everything that points into them.
  kestrell::testing::TemporaryDirectory ini_;
  kestrell::testing::TemporaryDirectory watched_;
  CliOptions options_;
  kestrell::testing::RecordingPrinter printer_;
  kestrell::testing::RecordingUi ui_;
  kestrell::testing::SteppingClock clock_;
  StoppingSleeper sleeper_;
  RealFileOps files_;
  std::ostringstream out_;
  std::atomic<bool> stop_{false};
};

// The first IsOpen answer is 2, so the start-up closes the open receipt with CloseNonFiscalReceipt
// and CloseAll. After that, IsOpen keeps answering 0. Both files are printed in name order and
// moved into "obraboteni". The identity lines go to the output stream, and no message box appears.
TEST_F(CliRun, OnceConnectsCleansUpPrintsEveryWaitingFileAndStops) {
  printer_.isOpenAnswers = {2, 0};
  printer_.reply = "\xC0";  // the printer has code page 1251 letters: no DOS table
  WriteSalesFile("a", "S,1,a,b,__;Хляб;1.20;2;\r\nT,1,a,b,__;1;2.40;\r\n");
  WriteSalesFile("b", "C,1,a,b,__;DATEGET;\r\nC,1,a,b,__;PO;\r\n");
  EXPECT_EQ(Run(), kExitOk);
  const std::vector<std::string> expected{
      "#ConnectToDeviceNumber 0", "#IsOpen", "CloseNonFiscalReceipt", "#CloseAll", "#IsOpen",
      "#TaxNumber", "#DeviceSerial", "#MemorySerial", "\\128", "#LastResult",
      // What the start-up found and each close left is known: only the receipt's commands,
      // the receipt's UNP in its opening and its number read from the replies.
      "OpenFiscalReceipt 1,40729,1,DT000001-0001-0000001", "#LastResult",
      Cp("RegisterItem Хляб\tБ1.20*2"), "Total \tP2.40", "CloseFiscalReceipt", "#LastResult",
      "\\62", "\\69 8"};
  // "\\128" followed by LastResult is the probe whose reply decides the DOS table.
  EXPECT_EQ(printer_.calls, expected);
  EXPECT_EQ(kestrell::testing::EntryNames(watched_.path() / "obraboteni"),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(out_.str(), "Сер. No DT000001\nФП No 02000001\nБулстат <123456789>\n");
  EXPECT_TRUE(ui_.messages.empty());
  // Only the pause between the two looks at each file: --once goes from file to file
  // without the polling interval.
  EXPECT_EQ(sleeper_.pauses, (std::vector<int>{20, 20}));
}

// The reply lacks the letter the probe looks for, so the DOS table is used even though the
// settings file says ShowDOSText=0. Index 2 skips the probe and the receipt's opening, which
// leaves the RegisterItem command.
TEST_F(CliRun, ProbeDecidesTheDosTableOverTheSettingsFile) {
  printer_.reply = "no capital a";
  WriteSalesFile("a", "S,1,a,b,__;Хляб;1;1;\r\nT,1,a,b,__;1;1;\r\n");
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_EQ(printer_.Commands()[2], EncodeForDos(Cp("RegisterItem Хляб\tБ1*1")));
}

// The Total command fails, so a single run ends with kExitFailure. The last message shows the
// printer's own text. File "a" stays in place with its T line still pending, ready for a later
// pass.
TEST_F(CliRun, OnceStopsWithFailureWhenAPassFails) {
  printer_.failingCommands["Total \tP1"] = Cp("Грешка на принтера");
  WriteSalesFile("a", "S,1,a,b,__;x;1;1;\r\nT,1,a,b,__;1;1;\r\n");
  EXPECT_EQ(Run(), kExitFailure);
  EXPECT_EQ(ui_.messages.back().text, Cp("Грешка на принтера"));
  EXPECT_TRUE(
      LastRecordPending(SplitSalesText(kestrell::testing::ReadBytes(watched_.path() / "a")), 'T'));
}

// A file still being written is not worth a word; one put back after printing is.
TEST_F(CliRun, OnceStopsAtAFileWithNothingPending) {
  // "a" has a sale line but no T line, so it is taken as still being written and nothing is said.
  // Every line of "b" is already marked OK, so it draws exactly one message that names it. Neither
  // file is printed or moved.
  WriteSalesFile("a", "S,1,a,b,__;x;1;1;\r\n");
  WriteSalesFile("b", "S,1,a,b,OK;x;1;1;\r\nT,1,a,b,OK;1;1;\r\n");
  EXPECT_EQ(Run(), kExitOk);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_NE(ui_.messages[0].text.find(Cp("няма нищо за печат")), std::string::npos);
  EXPECT_NE(ui_.messages[0].text.find("\"b\""), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(watched_.path() / "a"));
  EXPECT_TRUE(std::filesystem::exists(watched_.path() / "b"));
}

// A printer that does not answer never ends the run: it says so once and waits.
TEST_F(CliRun, PrinterThatStopsAnsweringIsWaitedFor) {
  // Opening the receipt fails, and status bytes of 0 make the printer count as silent. The run
  // then keeps trying, and the sleeper's twentieth pause ends it. There is a single readiness
  // change to not ready and no message box. The file stays, and the exit is still kExitOk.
  options_.once = true;
  printer_.failingCommands["OpenFiscalReceipt 1,40729,1,DT000001-0001-0000001"] =
      Cp("Няма отговор от устройството.");
  printer_.statusBytes = 0;  // no reply
  printer_.fmStatusBytes = 0;
  sleeper_.stopAtPause = 20;
  WriteSalesFile("a", "S,1,a,b,__;x;1;1;\r\nT,1,a,b,__;1;1;\r\n");
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_GE(printer_.Commands().size(), 2u) << "asked again on later passes";
  ASSERT_EQ(ui_.readiness.size(), 1u);
  EXPECT_FALSE(ui_.readiness[0].first);
  EXPECT_TRUE(ui_.messages.empty());
  EXPECT_TRUE(std::filesystem::exists(watched_.path() / "a"));
}

// With once false, the run polls until the sleeper stops it at its third pause.
TEST_F(CliRun, PollingWaitsTheIntervalBetweenTicksUntilStopped) {
  options_.once = false;
  int ticks = 0;
  // Stop at the third pause; each pause is one polling interval of 10 ms.
  sleeper_.stopAtPause = 3;
  WriteSalesFile("a", "C,1,a,b,__;DATEGET;\r\nC,1,a,b,__;PO;\r\n");
  EXPECT_EQ(Run(), kExitOk);
  // The report command is counted across every tick. A count of 1 shows the file is printed once
  // and then leaves the watched directory.
  for (const std::string& call : printer_.Commands()) ticks += call == "\\69 8";
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(sleeper_.pauses, (std::vector<int>{20, 10, 10}));  // the second look, then the interval
}

// The connection fails, so two messages are shown and the second is the connection error. No
// identity is read, so nothing is written to the output stream.
TEST_F(CliRun, FailedConnectionEndsTheRunWithTheMessages) {
  printer_.failingMembers.insert("ConnectToDeviceNumber");
  EXPECT_EQ(Run(), kExitFailure);
  ASSERT_EQ(ui_.messages.size(), 2u);
  EXPECT_EQ(ui_.messages[1].text, Cp("Грешка при свързване с касата!"));
  EXPECT_EQ(out_.str(), "");
}

// In report mode, only the probe and the report's command reach ExecuteCommand. The waiting sales
// file is neither printed nor moved.
TEST_F(CliRun, ReportRunsOneRecordAfterTheStartUpAndPollsNothing) {
  options_.reportKey = "FP";
  options_.reportFirstArgument = "010524";
  options_.reportSecondArgument = "310524";
  WriteSalesFile("a", "C,1,a,b,__;DATEGET;\r\nC,1,a,b,__;PO;\r\n");
  EXPECT_EQ(Run(), kExitOk);
  EXPECT_EQ(printer_.Commands(), (std::vector<std::string>{"\\128", "\\79 010524,310524"}));
  EXPECT_TRUE(std::filesystem::exists(watched_.path() / "a"));
}

// DOSN maps to "\\69 0". When that fails, the run ends with kExitFailure, and the last message is
// an Error carrying the printer's text unchanged.
TEST_F(CliRun, FailedReportShowsTheServersText) {
  options_.reportKey = "DOSN";
  printer_.failingCommands["\\69 0"] = Cp("Няма хартия");
  EXPECT_EQ(Run(), kExitFailure);
  EXPECT_EQ(ui_.messages.back(),
            (kestrell::testing::ShownMessage{Cp("Няма хартия"), MessageKind::Error}));
}

// This settings file has no interval and no DOS key, and its directory does not exist. The run
// still ends with kExitOk and reports the directory a single time.
TEST_F(CliRun, MissingWatchedDirectoryIsMentionedOnce) {
  kestrell::testing::WriteBytes(
      options_.iniFile,
      "[FiscPrint]\r\ndirectory=" + TextFromPath(watched_.path() / "none") + "\r\n");
  EXPECT_EQ(Run(), kExitOk);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_NE(ui_.messages[0].text.find("does not exist"), std::string::npos);
}

// The file named by --ini must be a file: nothing is sent to the printer and the
// message names the path.
TEST_F(CliRun, SettingsFileThatIsNotThereEndsTheRunBeforeTheConnection) {
  // Each case names its path, and the message it must produce is that path, ": ", then problem.
  struct Case {
    const char* name;
    std::filesystem::path iniFile;
    const char* problem;
  };
  // The first path has a Cyrillic file name. The second has a missing parent directory. The third
  // is an existing directory.
  const std::vector<Case> cases{
      {"missing", ini_.path() / "Каса.ini", "the settings file does not exist"},
      {"missing directory", ini_.path() / "none" / "Fisk.ini", "the settings file does not exist"},
      {"a directory", watched_.path(), "a directory, not a settings file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_.messages.clear();
    options_.iniFile = c.iniFile;
    EXPECT_EQ(Run(), kExitUsage);
    ASSERT_EQ(ui_.messages.size(), 1u);
    EXPECT_EQ(ui_.messages[0],
              (kestrell::testing::ShownMessage{TextFromPath(c.iniFile) + ": " + c.problem,
                                               MessageKind::Error}));
    EXPECT_TRUE(printer_.calls.empty());
    EXPECT_EQ(out_.str(), "");
  }
}

// With no directory key, the default "c:\\BON" is watched. It is missing here, which gives the
// single message, and the printer is still contacted.
TEST_F(CliRun, SettingsFileWithoutKeysTakesTheDefaults) {
  kestrell::testing::WriteBytes(options_.iniFile, "[FiscPrint]\r\n");
  EXPECT_EQ(Run(), kExitOk);
  // The default watched directory, which does not exist here.
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].text, "c:\\BON: the watched directory does not exist (yet)");
  EXPECT_FALSE(printer_.calls.empty());
}

}  // namespace
// The HTTP door off the loopback without a token: the run ends before the
// connection, with the message naming the key, whether Fisk.ini or --http names it.
TEST_F(CliRun, HttpDoorOnTheNetworkWithoutATokenEndsTheRun) {
  // In the --http case, Fisk.ini names only the loopback while --http names every interface, so
  // the command line decides. Both cases end with kExitUsage before any printer call, and the
  // message names HttpToken.
  for (const bool fromCommandLine : {false, true}) {
    SCOPED_TRACE(fromCommandLine ? "--http" : "HttpListen");
    ui_.messages.clear();
    WriteIni(fromCommandLine ? "HttpListen=127.0.0.1:0\r\n" : "HttpListen=0.0.0.0:0\r\n");
    if (fromCommandLine) options_.httpListen = "0.0.0.0:0";
    EXPECT_EQ(Run(), kExitUsage);
    ASSERT_EQ(ui_.messages.size(), 1u);
    EXPECT_NE(ui_.messages[0].text.find("HttpToken"), std::string::npos);
    EXPECT_TRUE(printer_.calls.empty());
  }
}

// --http takes the address as its next word. With no word after it, parsing fails.
TEST(CliArguments, HttpNamesTheListenAddress) {
  std::string error;
  const auto options =
      ParseCliArguments({"--ini", "f", "--port", "p", "--http", "127.0.0.1:8080"}, error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->httpListen, "127.0.0.1:8080");
  EXPECT_FALSE(ParseCliArguments({"--ini", "f", "--port", "p", "--http"}, error));
}

}  // namespace kestrell::cli
