// No sale lost, none printed twice: the receipt journal and the recovery from the
// printer's own counters, judged by the receipts a modelled printer ends up with.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bridge/core/bridge.h"
#include "bridge/core/file_system.h"
#include "tests/bridge/bridge_fixture.h"
#include "bridge/core/bridge_texts.h"
#include "tests/bridge/model_printer.h"
#include "tests/support/case_name.h"
#include "bridge/core/receipt_journal.h"

namespace kestrell {
namespace {

using testing::Cp;
using testing::ModelPrinter;
using testing::ReadBytes;
using testing::WriteBytes;

const std::vector<std::string> kSale = {
    "S,1,a,b,__;Хляб;1.20;2;", "S,1,a,b,__;Мляко;0.90;1;", "P,1,a,b,__;Благодарим!;",
    "T,1,a,b,__;2;5.00;",  // on credit, then the second total
};
// The same goods taken back, the money paid out on credit: a reversal of the sale
// with the UNP DT000001-0001-0000007.
const std::vector<std::string> kReversal = {
    "R,1,a,b,__;1;000007;15-05-24 12:00:00;02000001;DT000001-0001-0000007;",
    "S,1,a,b,__;Хляб;1.20;2;",
    "S,1,a,b,__;Мляко;0.90;1;",
    "P,1,a,b,__;Благодарим!;",
    "T,1,a,b,__;2;3.30;",
};
// Open, two sales, the text, the payment, the second total, the close: nothing is
// asked of the printer that this run already knows.
constexpr int kSaleCommands = 7;
// The journal's records of a fault-free kSale or kReversal: one before each of those
// commands, and two after the close (the file complete, its write-back).
constexpr int kSaleRecords = 9;
const std::vector<std::string> kNextSale = {"S,1,a,b,__;Сол;0.50;1;", "T,1,a,b,__;1;0.50;"};

class Recovery : public testing::ModelPrinterTest {
 protected:
  void WriteReceiptFile(ReceiptKind kind) {
    WriteSalesFile("sale.txt", kind == ReceiptKind::Sale ? kSale : kReversal);
  }

  // The one receipt of kSale or kReversal, closed, not voided, with each sale once,
  // its UNP used once, and its one ledger line.
  void ExpectOneCompleteReceipt(ReceiptKind kind = ReceiptKind::Sale) {
    const bool sale = kind == ReceiptKind::Sale;
    ASSERT_EQ(printer_.closed.size(), 1u) << "receipts closed or voided";
    const testing::ModelReceipt& receipt = printer_.closed[0];
    EXPECT_FALSE(receipt.voided);
    EXPECT_EQ(receipt.items, (std::vector<std::string>{Cp("Хляб"), Cp("Мляко")}));
    EXPECT_EQ(receipt.sumCents, 330);
    EXPECT_EQ(receipt.paidCents, sale ? 500 : 330);
    EXPECT_FALSE(printer_.ReceiptOpen());
    EXPECT_EQ(receipt.unp, sale ? "DT000001-0001-0000001" : "DT000001-0001-0000007");
    EXPECT_EQ(receipt.reversalOf, sale ? "" : "1,000007,15-05-24 12:00:00,02000001");
    EXPECT_EQ(printer_.saleUnps,
              sale ? std::vector<std::string>{receipt.unp} : std::vector<std::string>{});
    const SalesLines written = SplitSalesText(ReadBytes(Processed("sale.txt")));
    ASSERT_EQ(written.size(), (sale ? kSale : kReversal).size());
    for (const std::string& line : written) EXPECT_FALSE(IsLinePending(line)) << line;
    EXPECT_EQ(LedgerLines(),
              (std::vector<std::string>{"2026-12-08T10:15:30,sale.txt," +
                                        std::string(sale ? "sale," : "reversal,") + receipt.unp +
                                        "," + std::to_string(receipt.fiscalNumber) +
                                        ",3.30,0.00,3.30,02000001"}));
  }

  // The next sale after the file: its UNP follows the last one the printer opened (a
  // reversal opened none).
  void ExpectTheNextSaleToFollow(Bridge& bridge, ReceiptKind kind) {
    WriteSalesFile("next.txt", kNextSale);
    EXPECT_EQ(bridge.Tick(), PassOutcome::Moved);
    ASSERT_FALSE(printer_.closed.empty());
    EXPECT_EQ(printer_.closed.back().unp,
              kind == ReceiptKind::Sale ? "DT000001-0001-0000002" : "DT000001-0001-0000001");
    EXPECT_EQ(LedgerLines().size(), 2u);
  }
};

std::string KindName(ReceiptKind kind) { return kind == ReceiptKind::Sale ? "Sale" : "Reversal"; }

struct FaultCase {
  int command;  // which command of the receipt fails
  ModelPrinter::Fault fault;
  bool restart;  // the process is ended after the failure and started again
  ReceiptKind kind;
  std::string name;
};
TALLERIN_CASE_PRINTER(FaultCase)

class AFaultAtEveryStep : public Recovery, public ::testing::WithParamInterface<FaultCase> {};

// Whether the printer took the command or not, and whether the bridge lives on or
// is started again, the file ends as one complete receipt with the UNP fixed for
// it, and the next sale takes the next number.
TEST_P(AFaultAtEveryStep, EndsInExactlyOneReceipt) {
  WriteReceiptFile(GetParam().kind);
  std::unique_ptr<Bridge> bridge = StartBridge();
  printer_.FailCommand(GetParam().command, GetParam().fault);
  EXPECT_EQ(bridge->Tick(), PassOutcome::Waiting);
  EXPECT_TRUE(std::filesystem::exists(watched_.path() / "sale.txt"));
  EXPECT_LE(printer_.closed.size(), 1u);  // the close itself may have been taken

  if (GetParam().restart) bridge = StartBridge();
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  ExpectOneCompleteReceipt(GetParam().kind);
  for (const testing::ShownMessage& message : ui_.messages) {
    EXPECT_NE(message.text, text::DataError()) << "a line was skipped as refused";
  }
  if (GetParam().restart) bridge = StartBridge();
  ExpectTheNextSaleToFollow(*bridge, GetParam().kind);
}

std::vector<FaultCase> EveryStep() {
  std::vector<FaultCase> cases;
  for (auto kind : {ReceiptKind::Sale, ReceiptKind::Reversal}) {
    for (const testing::StepFault& f : testing::EveryStepFault(kSaleCommands)) {
      cases.push_back({f.command, f.fault, f.restart, kind, KindName(kind) + f.name});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, AFaultAtEveryStep, ::testing::ValuesIn(EveryStep()),
                         CaseName<::testing::TestParamInfo<FaultCase>>);

struct KillCase {
  int record;
  ReceiptKind kind;
  std::string name;
};
TALLERIN_CASE_PRINTER(KillCase)

class AKillBeforeEveryRecord : public Recovery, public ::testing::WithParamInterface<KillCase> {};

// Between the close and the next record the ledger line is written: it is there
// once, whether the kill came before it or after it.
TEST_P(AKillBeforeEveryRecord, LeavesOneLedgerLineAndNoUnpTwice) {
  WriteReceiptFile(GetParam().kind);
  std::unique_ptr<Bridge> bridge = StartBridge();
  bridge->SetJournal(
      std::make_unique<testing::JournalEndingAt>(BridgeFile(kJournalFileName), GetParam().record));
  EXPECT_EQ(bridge->Tick(), PassOutcome::Failed);
  bridge = StartBridge();
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  ExpectOneCompleteReceipt(GetParam().kind);
  ExpectTheNextSaleToFollow(*bridge, GetParam().kind);
}

std::vector<KillCase> EveryRecord() {
  std::vector<KillCase> cases;
  for (auto kind : {ReceiptKind::Sale, ReceiptKind::Reversal}) {
    for (const testing::RecordKill& k : testing::EveryRecordKill(kSaleRecords)) {
      cases.push_back({k.record, kind, KindName(kind) + k.name});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, AKillBeforeEveryRecord, ::testing::ValuesIn(EveryRecord()),
                         CaseName<::testing::TestParamInfo<KillCase>>);

// The replies of the opening and of the close both lost, each in a run of its own:
// the receipt's number, which the ledger needs, is asked of the printer.
TEST_F(Recovery, ReceiptNumberIsAskedWhenBothItsRepliesAreLost) {
  WriteReceiptFile(ReceiptKind::Sale);
  std::unique_ptr<Bridge> bridge = StartBridge();
  printer_.FailCommand(0, ModelPrinter::Fault::LostReply);
  EXPECT_EQ(bridge->Tick(), PassOutcome::Waiting);
  bridge = StartBridge();
  // The counters, the number, three lines, the counters again before the payment, the
  // payment and its second total, the close.
  printer_.FailCommand(8, ModelPrinter::Fault::LostReply);
  EXPECT_EQ(bridge->Tick(), PassOutcome::Waiting);
  EXPECT_EQ(printer_.commands.back(), "CloseFiscalReceipt");
  bridge = StartBridge();
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  ExpectOneCompleteReceipt();
}

TEST_F(Recovery, CleanRunSendsEachCommandOnce) {
  WriteSalesFile("sale.txt", kSale);
  std::unique_ptr<Bridge> bridge = StartBridge();
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  ExpectOneCompleteReceipt();
  EXPECT_EQ(printer_.commands.size(), static_cast<std::size_t>(kSaleCommands));
  EXPECT_FALSE(bridge->journal().Load().Active());
}

// Killed after the payment reached the printer and before anything else: the next
// run closes that receipt; it neither voids it nor prints the file again.
TEST_F(Recovery, KilledAfterPaymentClosesTheSameReceipt) {
  WriteSalesFile("sale.txt", kSale);
  std::unique_ptr<Bridge> bridge = StartBridge();
  printer_.FailCommand(5, ModelPrinter::Fault::LostReply);  // the payment
  bridge->Tick();
  bridge = StartBridge();
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  ExpectOneCompleteReceipt();
  EXPECT_EQ(printer_.commands,
            (std::vector<std::string>{"\\76 T", "Total \t", "CloseFiscalReceipt"}));
}

TEST_F(Recovery, PrinterOffWaitsAndTellsOnceThenResumes) {
  WriteSalesFile("sale.txt", kSale);
  std::unique_ptr<Bridge> bridge = StartBridge();
  // The printer goes off after the first sale.
  printer_.FailCommand(2, ModelPrinter::Fault::LostRequest);
  EXPECT_EQ(bridge->Tick(), PassOutcome::Waiting);
  printer_.off = true;
  const std::size_t sent = printer_.commands.size();
  for (int tick = 0; tick < 5; ++tick) EXPECT_EQ(bridge->Tick(), PassOutcome::Waiting);
  EXPECT_EQ(printer_.commands.size(), sent);
  ASSERT_EQ(ui_.readiness.size(), 1u);
  EXPECT_FALSE(ui_.readiness[0].first);
  EXPECT_NE(ui_.readiness[0].second.find(Cp("Няма отговор от устройството.")), std::string::npos);
  EXPECT_TRUE(printer_.ReceiptOpen());

  printer_.off = false;
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  ExpectOneCompleteReceipt();
  ASSERT_EQ(ui_.readiness.size(), 2u);
  EXPECT_TRUE(ui_.readiness[1].first);
  EXPECT_TRUE(ui_.messages.empty());
}

// Paper out refuses the sale, but that is the printer's state, not the line's
// data: the line is not skipped, and printing goes on with fresh paper.
TEST_F(Recovery, PaperOutOnASaleIsWaitedOutWithoutSkippingTheLine) {
  WriteSalesFile("sale.txt", kSale);
  std::unique_ptr<Bridge> bridge = StartBridge();
  printer_.FailCommand(1, ModelPrinter::Fault::LostRequest);
  EXPECT_EQ(bridge->Tick(), PassOutcome::Waiting);
  printer_.paperOut = true;
  EXPECT_EQ(bridge->Tick(), PassOutcome::Waiting);
  EXPECT_EQ(bridge->Tick(), PassOutcome::Waiting);
  printer_.paperOut = false;
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  ExpectOneCompleteReceipt();
  EXPECT_TRUE(ui_.messages.empty());
}

// While the printer does not answer, passes ask it again after a pause that grows
// to a few seconds; ticks in between do not touch it.
TEST_F(Recovery, PassesPauseAfterAFailureLongerEachTimeUpToFourSeconds) {
  clock_.stepMilliseconds = 0;
  WriteSalesFile("sale.txt", kSale);
  std::unique_ptr<Bridge> bridge = StartBridge();
  printer_.off = true;
  EXPECT_EQ(bridge->Tick(), PassOutcome::Waiting);
  std::vector<std::int64_t> pauses;
  for (int failure = 0; failure < 6; ++failure) {
    const int contactsBefore = printer_.contacts;
    const std::int64_t failedAt = clock_.milliseconds;
    while (printer_.contacts == contactsBefore && clock_.milliseconds - failedAt < 10000) {
      clock_.milliseconds += 10;
      EXPECT_EQ(bridge->Tick(), PassOutcome::Waiting);
    }
    pauses.push_back(clock_.milliseconds - failedAt);
  }
  EXPECT_EQ(pauses, (std::vector<std::int64_t>{250, 500, 1000, 2000, 4000, 4000}));
  EXPECT_EQ(ui_.readiness.size(), 1u);
}

TEST_F(Recovery, JournalThatCannotBeWrittenSendsNothingAndIsRetried) {
  WriteSalesFile("sale.txt", kSale);
  std::unique_ptr<Bridge> bridge = StartBridge();
  // A file where the journal's directory should be.
  testing::TemporaryDirectory elsewhere;
  const std::filesystem::path blocked = elsewhere.path() / "journal";
  WriteBytes(blocked, "not a directory");
  bridge->SetJournal(std::make_unique<ReceiptJournal>(blocked / kJournalFileName));
  EXPECT_EQ(bridge->Tick(), PassOutcome::Failed);
  EXPECT_EQ(bridge->Tick(), PassOutcome::Failed);
  EXPECT_TRUE(printer_.commands.empty());
  ASSERT_EQ(ui_.messages.size(), 1u) << "one message, not one per pass";
  EXPECT_EQ(ui_.messages[0].kind, MessageKind::Error);
  EXPECT_NE(ui_.messages[0].text.find(TextFromPath(blocked)), std::string::npos);

  std::filesystem::remove(blocked);
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  ExpectOneCompleteReceipt();
}

// A full disk at the write-back: the receipt is printed once, the file waits, and
// later passes finish the write-back and the move without printing again.
TEST_F(Recovery, FailedWriteBackNeverPrintsAgain) {
  WriteSalesFile("sale.txt", kSale);
  std::unique_ptr<Bridge> bridge = StartBridge();
  files_.unwritable.insert("sale.txt");
  EXPECT_EQ(bridge->Tick(), PassOutcome::Failed);
  EXPECT_EQ(bridge->Tick(), PassOutcome::Failed);
  bridge = StartBridge();
  EXPECT_EQ(bridge->Tick(), PassOutcome::Failed);
  EXPECT_EQ(printer_.closed.size(), 1u);
  EXPECT_EQ(ui_.messages.size(), 2u) << "once in each run";

  files_.unwritable.clear();
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  ExpectOneCompleteReceipt();
}

TEST_F(Recovery, FailedMoveAfterTheWriteBackMovesLater) {
  WriteSalesFile("sale.txt", kSale);
  std::unique_ptr<Bridge> bridge = StartBridge();
  files_.failRename = true;
  EXPECT_EQ(bridge->Tick(), PassOutcome::Failed);
  bridge = StartBridge();
  files_.failRename = false;
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  ExpectOneCompleteReceipt();
}

// The close refused: the file is neither marked nor moved while the receipt is open;
// a later pass sends only the close.
TEST_F(Recovery, RefusedCloseKeepsTheFileUntilTheReceiptIsClosed) {
  const std::vector<std::string> unpaid = {"S,1,a,b,__;Хляб;1.20;2;", "T,1,a,b,__;1;1.00;"};
  WriteSalesFile("sale.txt", unpaid);
  const std::string before = ReadBytes(watched_.path() / "sale.txt");
  std::unique_ptr<Bridge> bridge = StartBridge();
  EXPECT_EQ(bridge->Tick(), PassOutcome::Failed);  // 1.00 of 2.40 paid: the close is refused
  EXPECT_EQ(ReadBytes(watched_.path() / "sale.txt"), before);
  EXPECT_TRUE(printer_.ReceiptOpen());

  // Someone pays the rest at the printer.
  printer_.ExecuteCommand("Total \t");
  printer_.commands.clear();
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  EXPECT_EQ(printer_.commands, (std::vector<std::string>{"\\76 T", "CloseFiscalReceipt"}));
  EXPECT_EQ(printer_.FiscalReceiptsClosed(), 1);
}

// The file of an open receipt was taken away: that receipt cannot be finished, so
// it is voided (the one void left), and the message says why.
TEST_F(Recovery, OpenReceiptWhoseFileChangedIsVoided) {
  WriteSalesFile("sale.txt", kSale);
  std::unique_ptr<Bridge> bridge = StartBridge();
  printer_.FailCommand(2, ModelPrinter::Fault::LostRequest);
  EXPECT_EQ(bridge->Tick(), PassOutcome::Waiting);
  std::filesystem::remove(watched_.path() / "sale.txt");
  bridge = StartBridge();
  EXPECT_EQ(bridge->Tick(), PassOutcome::NoFile);
  EXPECT_FALSE(printer_.ReceiptOpen());
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_NE(ui_.messages[0].text.find("sale.txt"), std::string::npos);
  EXPECT_FALSE(bridge->journal().Load().Active());
}

// A receipt the journal does not know is still closed at start-up.
TEST_F(Recovery, ReceiptUnknownToTheJournalIsClosedAtStartUp) {
  printer_.ExecuteCommand("OpenFiscalReceipt 1,40729,1");
  std::unique_ptr<Bridge> bridge = StartBridge();
  EXPECT_FALSE(printer_.ReceiptOpen());
}

// The fault-free path asks the printer nothing it knows; a receipt another program
// opened meanwhile makes the opening refused, and is closed before this file's.
TEST_F(Recovery, ReceiptOpenedBetweenFilesIsClosedBeforeTheNextOpens) {
  WriteSalesFile("first.txt", {"S,1,a,b,__;Сол;0.50;1;", "T,1,a,b,__;1;0.50;"});
  std::unique_ptr<Bridge> bridge = StartBridge();
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  printer_.ExecuteCommand("OpenFiscalReceipt 2,40729,1");  // not this bridge's
  WriteSalesFile("sale.txt", kSale);
  printer_.commands.clear();
  EXPECT_EQ(bridge->Tick(), PassOutcome::Moved);
  ASSERT_EQ(printer_.closed.size(), 3u);
  EXPECT_TRUE(printer_.closed[1].items.empty());  // the foreign one, closed as it was
  EXPECT_FALSE(printer_.closed[2].voided);
  EXPECT_EQ(printer_.closed[2].items, (std::vector<std::string>{Cp("Хляб"), Cp("Мляко")}));
  EXPECT_FALSE(bridge->journal().Load().Active());
}

// --- The journal file ------------------------------------------------------------

JournalRecord Record(const std::string& name, int line, bool previousTaken) {
  JournalRecord record;
  record.fileName = name;
  record.contentHash = ContentHash(name);
  record.step = StepPosition{FilePhase::Receipt, line, 0};
  record.previousTaken = previousTaken;
  record.items = line;
  record.paidTimes100 = 12345;
  return record;
}

TEST(ReceiptJournalFile, RecordsRoundTripWithAnyFileName) {
  JournalRecord record = Record(Cp("бон 1;\t\n.txt"), 7, true);
  record.step = StepPosition{FilePhase::Nonfiscal, StepPosition::kClosingLine, 1};
  const std::string line = EncodeJournalRecord(record);
  ASSERT_EQ(line.back(), '\n');
  const auto decoded = DecodeJournalRecord(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->fileName, record.fileName);
  EXPECT_EQ(decoded->contentHash, record.contentHash);
  EXPECT_EQ(decoded->step, record.step);
  EXPECT_EQ(decoded->previousTaken, true);
  EXPECT_EQ(decoded->items, 7);
  EXPECT_EQ(decoded->paidTimes100, 12345);
  EXPECT_EQ(decoded->kind, ReceiptKind::Sale);
  EXPECT_EQ(decoded->unp, "");
  EXPECT_FALSE(decoded->ledgerLength);
}

TEST(ReceiptJournalFile, TheReceiptOfARecordRoundTrips) {
  JournalRecord record = Record("a", StepPosition::kClosingLine, true);
  record.kind = ReceiptKind::Reversal;
  record.unp = "DT000001-0001-0000007";
  record.fiscalReceiptNumber = 123456789;
  record.amounts = ReceiptAmounts{330, 30, 300};
  record.ledgerLength = 4096;
  const std::string line = EncodeJournalRecord(record);
  const auto decoded = DecodeJournalRecord(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->kind, ReceiptKind::Reversal);
  EXPECT_EQ(decoded->unp, record.unp);
  EXPECT_EQ(decoded->fiscalReceiptNumber, 123456789);
  EXPECT_EQ(decoded->amounts, record.amounts);
  EXPECT_EQ(decoded->ledgerLength, std::optional<std::uint64_t>(4096));
}

// A journal left by the version before UNPs and the ledger: a sale's close in flight.
TEST(ReceiptJournalFile, RecordsOfTheVersionBeforeUnpsStillLoad) {
  const JournalState state = ParseJournal(
      "6cd602fe R1 1 1073741824 0 1 2 500 997f974a8c588098 120 0000000000000000 0 "
      "73616c652e747874\n");
  ASSERT_EQ(state.records.size(), 1u);
  const JournalRecord& record = state.Last();
  EXPECT_EQ(record.fileName, "sale.txt");
  EXPECT_EQ(record.step, (StepPosition{FilePhase::Receipt, StepPosition::kClosingLine, 0}));
  EXPECT_EQ(record.paidTimes100, 500);
  EXPECT_EQ(record.kind, ReceiptKind::Sale);
  EXPECT_EQ(record.unp, "");
  EXPECT_EQ(record.fiscalReceiptNumber, 0);
  EXPECT_FALSE(record.ledgerLength) << "its receipt was begun before the ledger";
}

// A crash can cut the last record anywhere; it and anything damaged are ignored.
TEST(ReceiptJournalFile, TornOrDamagedRecordsAreIgnored) {
  const std::string whole =
      EncodeJournalRecord(Record("a", 0, false)) + EncodeJournalRecord(Record("a", 1, true));
  const std::string third = EncodeJournalRecord(Record("a", 2, true));
  for (std::size_t cut = 0; cut < third.size(); ++cut) {
    EXPECT_EQ(ParseJournal(whole + third.substr(0, cut)).records.size(), 2u) << cut;
  }
  std::string damaged = whole + third;
  damaged[damaged.size() - 5] ^= 1;
  EXPECT_EQ(ParseJournal(damaged).records.size(), 2u);
  EXPECT_EQ(ParseJournal(whole + third).records.size(), 3u);
}

TEST(ReceiptJournalFile, ARecordOfAnotherFileStartsItsHistoryAfresh) {
  const JournalState state = ParseJournal(EncodeJournalRecord(Record("a", 0, false)) +
                                          EncodeJournalRecord(Record("b", 0, false)) +
                                          EncodeJournalRecord(Record("b", 1, true)));
  ASSERT_EQ(state.records.size(), 2u);
  EXPECT_EQ(state.records[0].fileName, "b");
}

TEST(ReceiptJournalFile, AppendLoadAndClearOnDisk) {
  testing::TemporaryDirectory directory;
  ReceiptJournal journal(directory.path() / "sub" / "receipts.journal");
  EXPECT_FALSE(journal.Load().Active());
  journal.Append(Record("a", 0, false));
  journal.Append(Record("a", 1, true));
  EXPECT_EQ(journal.Load().records.size(), 2u);
  journal.Clear();
  EXPECT_FALSE(journal.Load().Active());
  EXPECT_TRUE(std::filesystem::exists(journal.file()));
}

}  // namespace
}  // namespace kestrell
