// The polling pass: finding, printing, writing back and moving sales files.
#include <gtest/gtest.h>

#include "bridge/core/file_system.h"
#include "tests/bridge/bridge_fixture.h"
#include "bridge/core/bridge_texts.h"

namespace kestrell {
namespace {

using testing::BridgeTest;
using testing::Cp;
using testing::EntryNames;
using testing::ReadBytes;
using testing::WriteBytes;

using PollingPass = BridgeTest;

// A file written with bare "\n" endings runs the whole cycle in one pass. The S, P and T lines
// become one fiscal receipt, and each "__" mark turns into "OK". The copy written back into
// obraboteni uses "\r\n" endings whatever the input used. Price 1.20 times quantity 2 gives the
// 2.40 of the T line, which the Total command carries as "P2.40".
TEST_F(PollingPass, WorkedExamplePrintsMarksWritesBackAndMoves) {
  WriteSalesFile("cashfile.inp",
                 {"S,1,a,b,__;Хляб;1.20;2;", "P,1,a,b,__;Благодарим!;", "T,1,a,b,__;1;2.40;"},
                 "\n");
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Moved);
  // The P line lies between the sale and the total, so its text goes into the open fiscal receipt
  // as FiscalText.
  EXPECT_EQ(printer_.Commands(),
            CpList({"OpenFiscalReceipt 1,40729,1", "RegisterItem Хляб\tБ1.20*2",
                    "FiscalText Благодарим!", "Total \tP2.40", "CloseFiscalReceipt"}));
  EXPECT_EQ(ReadBytes(Processed("cashfile.inp")),
            Cp("S,1,a,b,OK;Хляб;1.20;2;\r\nP,1,a,b,OK;Благодарим!;\r\nT,1,a,b,OK;1;2.40;\r\n"));
  // The sales file is gone from the watched directory; only these two entries are left.
  EXPECT_EQ(EntryNames(watched_.path()), (std::vector<std::string>{"kestrell", "obraboteni"}));
  EXPECT_TRUE(ui_.messages.empty());
}

// Operator and password are the first two fields of the opening. The password stays text, so
// "0007" keeps its leading zeros.
TEST_F(PollingPass, OperatorAndPasswordComeFromTheSettings) {
  bridge_.settings().operatorNumber = 12;
  bridge_.settings().password = "0007";
  WriteSalesFile("f", {"S,1,a,b,__;x;1;1;", "T,1,a,b,__;1;1;"});
  bridge_.Tick();
  EXPECT_EQ(printer_.Commands().front(), "OpenFiscalReceipt 12,0007,1");
}

// One row of the table: the lines of the file, the commands one pass must send, and the pass's
// outcome. The commands are converted to code page 1251 by CpList when compared.
struct FileCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<std::string> commands;
  PassOutcome outcome;
};
// Lets the test framework name a failing row by its name rather than by its bytes.
void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

class WhatAFileProduces : public BridgeTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(WhatAFileProduces, CommandsOfOnePass) {
  WriteSalesFile("sale.txt", GetParam().lines);
  const std::string before = ReadBytes(SalesFile("sale.txt"));
  EXPECT_EQ(bridge_.Tick(), GetParam().outcome);
  EXPECT_EQ(printer_.Commands(), CpList(GetParam().commands));
  // A moved file is checked only by its last written-back line, which must no longer be pending.
  // Any other outcome must leave the file byte for byte as written, so a pass that prints nothing
  // never rewrites it.
  if (GetParam().outcome == PassOutcome::Moved) {
    EXPECT_FALSE(std::filesystem::exists(SalesFile("sale.txt")));
    const SalesLines written = SplitSalesText(ReadBytes(Processed("sale.txt")));
    EXPECT_FALSE(IsLinePending(written.back()));
  } else {
    EXPECT_EQ(ReadBytes(SalesFile("sale.txt")), before);
  }
}

// The last three rows print nothing. In the first, every line is already marked, and a lower-case
// "ok" counts as a mark. The second has sales without any T line. The third has a pending T line
// followed by a marked T line and a pending sale.
INSTANTIATE_TEST_SUITE_P(
    Table, WhatAFileProduces,
    ::testing::Values(
        FileCase{"FiscalReceipt",
                 {"S,1,a,b,__;Хляб;1.20;2;", "T,1,a,b,__;1;2.40;"},
                 {"OpenFiscalReceipt 1,40729,1", "RegisterItem Хляб\tБ1.20*2", "Total \tP2.40",
                  "CloseFiscalReceipt"},
                 PassOutcome::Moved},
        // The C line at index 0 is never marked, so it is pending after the receipt and
        // runs again; the sale and the payment the receipt took are never sent twice.
        FileCase{"FiscalReceiptThenTheLinesItDidNotTake",
                 {"C,1,a,b,__;DATEGET;", "S,1,a,b,__;Хляб;1.20;2;", "T,1,a,b,__;1;2.40;"},
                 {"OpenFiscalReceipt 1,40729,1", "\\62", "RegisterItem Хляб\tБ1.20*2",
                  "Total \tP2.40", "CloseFiscalReceipt", "\\62"},
                 PassOutcome::Moved},
        FileCase{"CommandLinesThenNonfiscalReceipt",
                 {"C,1,a,b,__;DOSN;", "P,1,a,b,__;Край;", "T,1,a,b,__;1;5.00;", "C,1,a,b,__;PO;"},
                 {"\\69 0", "FiscalText Край", "Total \tP5.00", "\\69 8", "OpenNonFiscalReceipt",
                  "NonfiscalText Край", "CloseNonFiscalReceipt"},
                 PassOutcome::Moved},
        FileCase{"CommandLinesOnly",
                 {"C,1,a,b,__;DOBNS;", "C,1,a,b,__;PO;"},
                 {"\\69 2", "\\69 8"},
                 PassOutcome::Moved},
        FileCase{"NonfiscalReceipt",
                 {"P,1,a,b,__;Ред 1;Ред 2;", "T,1,a,b,__;1;0;"},
                 {"OpenNonFiscalReceipt", "NonfiscalText Ред 1", "NonfiscalText Ред 2",
                  "CloseNonFiscalReceipt"},
                 PassOutcome::Moved},
        FileCase{"NothingPending",
                 {"S,1,a,b,OK;Хляб;1.20;2;", "T,1,a,b,ok;1;2.40;"},
                 {},
                 PassOutcome::NothingToPrint},
        FileCase{"SalesWithoutTotal", {"S,1,a,b,__;Хляб;1.20;2;"}, {}, PassOutcome::NothingToPrint},
        FileCase{"PendingTotalNotLast",
                 {"T,1,a,b,__;1;1;", "T,1,a,b,OK;1;1;", "S,1,a,b,__;x;1;1;"},
                 {},
                 PassOutcome::NothingToPrint}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; });

TEST_F(PollingPass, FailingCommandLeavesTheFileForTheNextTick) {
  WriteSalesFile("cashfile.inp", {"S,1,a,b,__;Хляб;1.20;2;", "T,1,a,b,__;1;2.40;"}, "\n");
  const std::string before = ReadBytes(SalesFile("cashfile.inp"));
  // Failing commands are keyed by their text; this one is plain ASCII, so unlike a key holding
  // Cyrillic it needs no Cp.
  printer_.failingCommands["Total \tP2.40"] = Cp("Не е разрешено плащане");
  // The failure ends the pass: the printer's text is shown as an error, the file is left untouched
  // and no obraboteni directory is made.
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Failed);
  EXPECT_EQ(
      ui_.messages,
      (std::vector<testing::ShownMessage>{{Cp("Не е разрешено плащане"), MessageKind::Error}}));
  EXPECT_EQ(ReadBytes(SalesFile("cashfile.inp")), before);
  EXPECT_FALSE(std::filesystem::exists(watched_.path() / "obraboteni"));

  printer_.failingCommands.clear();
  // Clearing the record leaves only the second pass's commands. Since nothing was written back,
  // that pass sends the receipt again from its opening.
  printer_.calls.clear();
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Moved);
  EXPECT_EQ(printer_.Commands(),
            CpList({"OpenFiscalReceipt 1,40729,1", "RegisterItem Хляб\tБ1.20*2", "Total \tP2.40",
                    "CloseFiscalReceipt"}));
}

// A refused sale line is not a failed pass: a data-error notice is shown and the file is still
// moved. The refused line keeps "__" while the later sale and the total get "OK". The total line
// still carries 2.40 though only the 1 by 1 sale was taken.
TEST_F(PollingPass, SaleErrorShowsItsMessageAndThePassCompletes) {
  WriteSalesFile("f", {"S,1,a,b,__;Хляб;1.20;2;", "S,1,a,b,__;Мляко;1;1;", "T,1,a,b,__;1;2.40;"});
  // The key goes through Cp because the printer receives the Cyrillic item in code page 1251.
  printer_.failingCommands[Cp("RegisterItem Хляб\tБ1.20*2")] = "rejected";
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Moved);
  EXPECT_EQ(
      ui_.messages,
      (std::vector<testing::ShownMessage>{{Cp("Грешка в данните!"), MessageKind::Information}}));
  EXPECT_EQ(SplitSalesText(ReadBytes(Processed("f"))),
            CpList({"S,1,a,b,__;Хляб;1.20;2;", "S,1,a,b,OK;Мляко;1;1;", "T,1,a,b,OK;1;2.40;"}));
}

// The bridge never ends itself because of the printer: a refused opening is shown
// once, the file waits, and a later pass opens the receipt.
TEST_F(PollingPass, RefusedOpeningOfTheFiscalReceiptWaitsForALaterPass) {
  WriteSalesFile("f", {"S,1,a,b,__;x;1;1;", "T,1,a,b,__;1;1;"});
  const std::string before = ReadBytes(SalesFile("f"));
  printer_.failingCommands["OpenFiscalReceipt 1,40729,1"] = Cp("Отворен бон");
  // Two passes each send the opening once, yet the message is shown only once.
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Failed);
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Failed);
  EXPECT_EQ(ui_.messages,
            (std::vector<testing::ShownMessage>{{Cp("Отворен бон"), MessageKind::Error}}));
  EXPECT_EQ(printer_.Commands(),
            CpList({"OpenFiscalReceipt 1,40729,1", "OpenFiscalReceipt 1,40729,1"}));
  // Neither refused pass changes the file, so the third pass prints it as written.
  EXPECT_EQ(ReadBytes(SalesFile("f")), before);

  printer_.failingCommands.clear();
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Moved);
}

TEST_F(PollingPass, LastLineIsMarkedWhateverItsTypeAndLeadingBlanksStay) {
  WriteSalesFile("f", {"P,1,a,b,__;x;", "T,1,a,b,__;1;1;", "  X,1,a,b,__;note;"});
  // The last T line is pending; the trailing X line gets the final mark as stored.
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Moved);
  // An X line after the total still takes the final OK mark, and its two leading blanks are kept
  // in the written-back text.
  EXPECT_EQ(SplitSalesText(ReadBytes(Processed("f"))).back(), "  X,1,a,b,OK;note;");
}

// A completed file put back stays and is not printed again, and it holds back no
// later file; it is mentioned once, not at every pass.
TEST_F(PollingPass, CompletedFileStaysAndLaterFilesPrint) {
  // "a-done" sorts first but has no pending line; "b-new" prints behind it.
  WriteSalesFile("a-done", {"S,1,a,b,OK;x;1;1;", "T,1,a,b,OK;1;1;"});
  WriteSalesFile("b-new", {"S,1,a,b,__;x;1;1;", "T,1,a,b,__;1;1;"});
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Moved);
  EXPECT_EQ(bridge_.Tick(), PassOutcome::NothingToPrint);
  EXPECT_EQ(bridge_.Tick(), PassOutcome::NothingToPrint);
  // Four commands in all: the completed file sent nothing in any of the three passes.
  EXPECT_EQ(printer_.Commands().size(), 4u);
  // The completed file stays in the watched directory beside the two directories.
  EXPECT_EQ(EntryNames(watched_.path()),
            (std::vector<std::string>{"a-done", "kestrell", "obraboteni"}));
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_NE(ui_.messages[0].text.find("a-done"), std::string::npos);
}

// Files are taken one per pass in name order. cash1, written second, goes first, and its DATECUR
// and DOSN lines give \63 and \69 0. A third pass finds no file.
TEST_F(PollingPass, TwoFilesTakeTwoTicksInNameOrder) {
  WriteSalesFile("cash2", {"C,1,a,b,__;DATEGET;", "C,1,a,b,__;PO;"});
  WriteSalesFile("cash1", {"C,1,a,b,__;DATECUR;", "C,1,a,b,__;DOSN;"});
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Moved);
  EXPECT_EQ(printer_.Commands(), CpList({"\\63", "\\69 0"}));
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Moved);
  EXPECT_EQ(bridge_.Tick(), PassOutcome::NoFile);
  EXPECT_EQ(EntryNames(watched_.path() / "obraboteni"),
            (std::vector<std::string>{"cash1", "cash2"}));
}

// Without a connected device the pass makes no printer call at all and leaves the file where it
// is.
TEST_F(PollingPass, NotConnectedProcessesNothing) {
  bridge_.SetDeviceConnected(false);
  WriteSalesFile("f", {"S,1,a,b,__;x;1;1;", "T,1,a,b,__;1;1;"});
  EXPECT_EQ(bridge_.Tick(), PassOutcome::NotConnected);
  EXPECT_TRUE(printer_.calls.empty());
  EXPECT_TRUE(std::filesystem::exists(SalesFile("f")));
}

TEST_F(PollingPass, FailedWriteBackLeavesTheFileAsItWas) {
  // obraboteni exists beforehand, so it is the write-back that fails here and not the directory
  // step. The file keeps its pending mark.
  std::filesystem::create_directory(watched_.path() / "obraboteni");
  WriteSalesFile("f", {"T,1,a,b,__;1;1;"});
  files_.unwritable.insert("f");
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Failed);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].text.rfind("Cannot create file \"", 0), 0u);
  EXPECT_EQ(SplitSalesText(ReadBytes(SalesFile("f"))), CpList({"T,1,a,b,__;1;1;"}));
}

// A box opened inside a pass would hold up every later pass while it is open: what a
// pass has to say is told, and printing goes on.
TEST_F(PollingPass, MessagesOfAPassNeverHoldItUp) {
  // File g has an amount that is no number and is set aside in otkazani. A Tick run from inside
  // any shown box would be recorded in nested. The pass instead tells its news through notices: a
  // data-error notice for f's refused sale, then one naming otkazani for g.
  WriteSalesFile("f", {"S,1,a,b,__;x;1;1;", "T,1,a,b,__;1;1;"});
  WriteSalesFile("g", {"T,1,a,b,__;1;2.4x;"});
  printer_.failingCommands[Cp("RegisterItem x\tБ1*1")] = "rejected";
  std::vector<PassOutcome> nested;
  ui_.whileMessageShown = [&] { nested.push_back(bridge_.Tick()); };
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Moved);
  EXPECT_EQ(bridge_.Tick(), PassOutcome::NothingToPrint);  // g went to otkazani
  EXPECT_TRUE(nested.empty()) << "a box was opened inside a pass";
  ASSERT_EQ(ui_.notices.size(), 2u);
  EXPECT_EQ(ui_.notices[0].text, text::DataError());
  EXPECT_NE(ui_.notices[1].text.find("otkazani"), std::string::npos);
  EXPECT_EQ(printer_.Commands().size(), 4u);  // open, sale, total, close: once
}

using MovingFiles = BridgeTest;

// Without keepProcessedFiles the second cashfile.inp replaces the first in obraboteni, as the DOSN
// line of the second file shows.
TEST_F(MovingFiles, WithoutKeepingASecondFileOfTheSameNameReplacesTheFirst) {
  WriteSalesFile("cashfile.inp", {"C,1,a,b,__;DATEGET;", "C,1,a,b,__;PO;"});
  bridge_.Tick();
  WriteSalesFile("cashfile.inp", {"C,1,a,b,__;DATEGET;", "C,1,a,b,__;DOSN;"});
  bridge_.Tick();
  EXPECT_EQ(EntryNames(watched_.path() / "obraboteni"), (std::vector<std::string>{"cashfile.inp"}));
  EXPECT_NE(ReadBytes(Processed("cashfile.inp")).find("DOSN"), std::string::npos);
}

TEST_F(MovingFiles, KeepingAppendsTheLocalTimeStampToTheWholeName) {
  bridge_.settings().keepProcessedFiles = true;
  // Each move takes the next time from clock_.times. The stamp follows the whole name, extension
  // included, with no separator. The expected names are in name order, so the later move's
  // "02-01-27" stamp lists before "08-12-26".
  clock_.times = {LocalTime{2026, 12, 8, 10, 15, 30, 123}, LocalTime{2027, 1, 2, 3, 4, 5, 6}};
  WriteSalesFile("cashfile.inp", {"C,1,a,b,__;DATEGET;", "C,1,a,b,__;PO;"});
  bridge_.Tick();
  WriteSalesFile("cashfile.inp", {"C,1,a,b,__;DATEGET;", "C,1,a,b,__;DOSN;"});
  bridge_.Tick();
  EXPECT_EQ(EntryNames(watched_.path() / "obraboteni"),
            (std::vector<std::string>{"cashfile.inp02-01-27_03-04-05-006",
                                      "cashfile.inp08-12-26_10-15-30-123"}));
}

// The stamp is day, month and two-digit year, then hour, minute and second, each padded to two
// digits, then milliseconds padded to three. So 45 ms gives "045", 9 s gives "09" and the year
// 2000 gives "00".
TEST(ProcessedFileStamp, PadsEveryField) {
  EXPECT_EQ(ProcessedFileStamp(LocalTime{2026, 12, 8, 10, 15, 30, 123}), "08-12-26_10-15-30-123");
  EXPECT_EQ(ProcessedFileStamp(LocalTime{2000, 1, 1, 0, 0, 0, 0}), "01-01-00_00-00-00-000");
  EXPECT_EQ(ProcessedFileStamp(LocalTime{2009, 3, 31, 23, 59, 9, 45}), "31-03-09_23-59-09-045");
}

TEST_F(MovingFiles, ProcessedDirectoryThatCannotBeMadeIsReportedByItsPath) {
  // The message is the path of the directory alone, shown as an error.
  files_.failCreateDirectory = true;
  WriteSalesFile("f", {"C,1,a,b,__;DATEGET;", "C,1,a,b,__;PO;"});
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Failed);
  EXPECT_EQ(ui_.messages, (std::vector<testing::ShownMessage>{
                              {TextFromPath(watched_.path() / "obraboteni"), MessageKind::Error}}));
  // Printed and written back, but left in the watched directory.
  EXPECT_FALSE(LastRecordPending(SplitSalesText(ReadBytes(SalesFile("f"))), 'C'));
}

TEST_F(MovingFiles, PlainFileInTheWayOfTheProcessedDirectoryIsReportedToo) {
  // A plain file named obraboteni blocks the directory and is reported the same way, by the
  // directory's path.
  WriteBytes(watched_.path() / "obraboteni", "not a directory");
  WriteSalesFile("f", {"C,1,a,b,__;DATEGET;", "C,1,a,b,__;PO;"});
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Failed);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].text, TextFromPath(watched_.path() / "obraboteni"));
}

TEST_F(MovingFiles, FailedRenameNamesTheSourceOnTwoLines) {
  files_.failRename = true;
  WriteSalesFile("cashfile.inp", {"C,1,a,b,__;DATEGET;", "C,1,a,b,__;PO;"});
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Failed);
  // One error box: a fixed text, the source path, then "\r\n" and a second fixed line.
  EXPECT_EQ(ui_.messages,
            (std::vector<testing::ShownMessage>{
                {Cp("Не успях да преименувам ") + TextFromPath(SalesFile("cashfile.inp")) + "\r\n" +
                     Cp("Съобщете незабавно на ИТ отдела!"),
                 MessageKind::Error}}));
  EXPECT_TRUE(std::filesystem::exists(SalesFile("cashfile.inp")));
  // The written-back file is complete: a later pass moves it without printing it again.
  printer_.calls.clear();
  files_.failRename = false;
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Moved);
  // The later pass sends no command and only moves the file, because the write-back before the
  // failed rename had already marked it.
  EXPECT_TRUE(printer_.Commands().empty());
  EXPECT_FALSE(std::filesystem::exists(SalesFile("cashfile.inp")));
  EXPECT_TRUE(std::filesystem::exists(Processed("cashfile.inp")));
}

TEST_F(MovingFiles, MovesTheFileItPrintedNotANewerOneThatSortsFirst) {
  testing::InterruptedPrinter printer;
  // InterruptedPrinter runs beforeCommand ahead of printing, so cash1 is written while cash5 is
  // being printed.
  bridge_.SetPrinter(&printer);
  WriteSalesFile("cash5", {"C,1,a,b,__;DATEGET;", "C,1,a,b,__;PO;"});
  // The cash-register software drops a new file while the first is printed.
  printer.beforeCommand = [&] {
    WriteSalesFile("cash1", {"C,1,a,b,__;DATEGET;", "C,1,a,b,__;DOSN;"});
  };
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Moved);
  // cash1 sorts before cash5, yet the pass moves cash5, the file it printed. cash1 keeps its
  // pending C line for a later pass.
  EXPECT_EQ(printer.Commands(), CpList({"\\62", "\\69 8"}));
  EXPECT_TRUE(std::filesystem::exists(Processed("cash5")));
  EXPECT_TRUE(LastRecordPending(SplitSalesText(ReadBytes(SalesFile("cash1"))), 'C'));
}

using FindingFiles = BridgeTest;

// Directories, obraboteni among them, are never returned. With an empty prefix the first file by
// name wins. ".hidden" beats "zeta.txt", so names beginning with a dot are not skipped.
TEST_F(FindingFiles, EmptyPrefixTakesEveryFileButNoDirectory) {
  std::filesystem::create_directory(watched_.path() / "a-directory");
  std::filesystem::create_directory(watched_.path() / "obraboteni");
  EXPECT_TRUE(FindFirstSalesFile(watched_.path(), "").empty());
  WriteBytes(SalesFile("zeta.txt"), "");
  WriteBytes(SalesFile(".hidden"), "");
  EXPECT_EQ(FindFirstSalesFile(watched_.path(), ""), SalesFile(".hidden"));
}

TEST_F(FindingFiles, PrefixMatchesTheStartOfTheNameInAnyLetterCase) {
  WriteBytes(SalesFile("other.inp"), "");
  WriteBytes(SalesFile("CASHfile.inp"), "");
  WriteBytes(SalesFile("cashfile.inp"), "");
  WriteBytes(SalesFile("xcash"), "");
  // Both "CASHfile.inp" and "cashfile.inp" match "cash", and "CASHfile.inp" comes back. "xcash"
  // holds the prefix only in the middle and does not match. "Other" finds "other.inp".
  EXPECT_EQ(FindFirstSalesFile(watched_.path(), "cash"), SalesFile("CASHfile.inp"));
  EXPECT_EQ(FindFirstSalesFile(watched_.path(), "Other"), SalesFile("other.inp"));
  EXPECT_TRUE(FindFirstSalesFile(watched_.path(), "none").empty());
}

TEST_F(FindingFiles, CyrillicPrefixIgnoresLetterCaseToo) {
  // The file name is given as UTF-8 while the prefix is code page 1251 in mixed case, and they
  // still match.
  WriteBytes(watched_.path() / std::filesystem::u8path("Продажба1.txt"), "");
  EXPECT_EQ(FindFirstSalesFile(watched_.path(), Cp("пРОДАЖБА")),
            watched_.path() / std::filesystem::u8path("Продажба1.txt"));
}

TEST_F(FindingFiles, TemporaryFilesOfTheWriteBackAreNoSalesFiles) {
  // A leftover of an interrupted write-back is passed over even by the empty prefix, which takes
  // every other file.
  WriteBytes(SalesFile(std::string("cash1") + kTemporaryFileSuffix), "");
  EXPECT_TRUE(FindFirstSalesFile(watched_.path(), "").empty());
}

// A watched directory that does not exist yields no file, and a pass over it ends as NoFile rather
// than Failed.
TEST_F(FindingFiles, MissingDirectoryHoldsNoFile) {
  EXPECT_TRUE(FindFirstSalesFile(watched_.path() / "missing", "").empty());
  bridge_.settings().watchedDirectory = TextFromPath(watched_.path() / "missing");
  EXPECT_EQ(bridge_.Tick(), PassOutcome::NoFile);
}

using DurableWrite = BridgeTest;

TEST_F(DurableWrite, ReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  RealFileOps files;
  // The old contents are longer than the new, so any leftover tail would show. Only "f" remains
  // afterwards, so no temporary file is left.
  WriteBytes(SalesFile("f"), "old contents that are longer");
  files.ReplaceFileContents(SalesFile("f"), "new");
  EXPECT_EQ(ReadBytes(SalesFile("f")), "new");
  EXPECT_EQ(EntryNames(watched_.path()), (std::vector<std::string>{"f"}));
}

TEST_F(DurableWrite, FailureLeavesTheOldFileWholeAndReportsIt) {
  RealFileOps files;
  WriteBytes(SalesFile("f"), "old");
  // A directory where the temporary file must go makes the write fail.
  std::filesystem::create_directory(SalesFile(std::string("f") + kTemporaryFileSuffix));
  try {
    files.ReplaceFileContents(SalesFile("f"), "new");
    FAIL() << "no exception";
  } catch (const BridgeError& error) {
    // The error text starts with the target's quoted path and ". " before the system's reason. The
    // old contents survive the failed write.
    EXPECT_EQ(std::string(error.what())
                  .rfind("Cannot create file \"" + TextFromPath(SalesFile("f")) + "\". ", 0),
              0u);
  }
  EXPECT_EQ(ReadBytes(SalesFile("f")), "old");
}

TEST_F(DurableWrite, UnreadableFileGivesTheOpenError) {
  RealFileOps files;
  try {
    files.ReadWholeFile(SalesFile("gone"));
    FAIL() << "no exception";
  } catch (const BridgeError& error) {
    // A missing file gives "Cannot open file" with its quoted path, then ". " and the system's
    // reason text.
    EXPECT_EQ(std::string(error.what()), "Cannot open file \"" + TextFromPath(SalesFile("gone")) +
                                             "\". No such file or directory");
  }
}

}  // namespace
}  // namespace kestrell
