// The receipt engine: a receipt given as steps printed exactly once, whatever
// fault or kill meets it, judged by the receipts a modelled printer ends up with.
#include "bridge/core/receipt_engine.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <string>
#include <vector>

#include "bridge/core/bridge_texts.h"
#include "bridge/core/checked_line.h"
#include "bridge/core/receipt_ledger.h"
#include "tests/bridge/bridge_fixture.h"
#include "tests/bridge/model_printer.h"
#include "tests/support/case_name.h"

namespace kestrell {
namespace {

using testing::Cp;
using testing::ModelPrinter;

constexpr const char* kKey = "task-1";
constexpr const char* kUnp = "DT000001-0001-0000001";

PrintJob SaleJob() {
  PrintJob job;
  job.key = kKey;
  job.unp = kUnp;
  job.amounts = ReceiptAmounts{330, 330, 0};
  job.steps = {
      {StepKind::OpenFiscal, std::string("OpenFiscalReceipt 1,40729,1,") + kUnp},
      {StepKind::Sale, Cp("RegisterItem Хляб\tБ1.20*2")},
      {StepKind::Sale, Cp("RegisterItem Мляко\tБ0.90*1")},
      {StepKind::Text, Cp("FiscalText Благодарим!")},
      {StepKind::Payment, "Total \tP5.00"},
      {StepKind::Close, "CloseFiscalReceipt"},
  };
  return job;
}
constexpr int kSaleCommands = 6;
// One record before each command and one when the job is done.
constexpr int kSaleRecords = 7;

class Engine : public testing::ModelPrinterTest {
 protected:
  std::filesystem::path Directory() const { return watched_.path() / kBridgeDirectory; }
  EngineServices Services() {
    return EngineServices{printer_, files_, clock_, Directory(), "02000001"};
  }
  std::filesystem::path JournalFile() const { return Directory() / "tasks.journal"; }

  // A process's engine on the journal file, as a start after a kill makes it.
  void Restart(std::unique_ptr<ReceiptJournal> journal = nullptr) {
    journal_ = journal ? std::move(journal) : std::make_unique<ReceiptJournal>(JournalFile());
    engine_ = std::make_unique<ReceiptEngine>(*journal_);
  }

  void ExpectOneCompleteReceipt(const PrintOutcome& outcome) {
    EXPECT_TRUE(outcome.ok) << outcome.refusal;
    ASSERT_EQ(printer_.closed.size(), 1u) << "receipts closed or voided";
    const testing::ModelReceipt& receipt = printer_.closed[0];
    EXPECT_FALSE(receipt.voided);
    EXPECT_EQ(receipt.items, (std::vector<std::string>{Cp("Хляб"), Cp("Мляко")}));
    EXPECT_EQ(receipt.paidCents, 500);
    EXPECT_EQ(receipt.unp, kUnp);
    EXPECT_EQ(outcome.fiscalReceiptNumber, receipt.fiscalNumber);
    EXPECT_EQ(printer_.saleUnps, std::vector<std::string>{kUnp});
    EXPECT_EQ(LastSaleNumber(files_, Directory(), "DT000001"), 1) << "the UNP counted once";
    EXPECT_EQ(LedgerLines(),
              (std::vector<std::string>{"2026-12-08T10:15:30,task-1,sale," + std::string(kUnp) +
                                        "," + std::to_string(receipt.fiscalNumber) +
                                        ",3.30,3.30,0.00,02000001"}));
  }

  std::unique_ptr<ReceiptJournal> journal_;
  std::unique_ptr<ReceiptEngine> engine_;
};

class AFaultAtEveryStepOfAJob : public Engine,
                                public ::testing::WithParamInterface<testing::StepFault> {};

// Whether the printer took the step or not, and whether the process lives on or
// is started again, the job ends as one receipt with each step once.
TEST_P(AFaultAtEveryStepOfAJob, EndsInExactlyOneReceipt) {
  Restart();
  const PrintJob job = SaleJob();
  printer_.FailCommand(GetParam().command, GetParam().fault);
  EXPECT_THROW(engine_->Run(job, Services()), PrinterNotReadyError);
  EXPECT_EQ(engine_->Unfinished()->fileName, kKey);
  if (GetParam().restart) Restart();
  ExpectOneCompleteReceipt(engine_->Run(job, Services()));
  EXPECT_EQ(engine_->Unfinished()->step.phase, FilePhase::Complete);
  engine_->Forget();
  EXPECT_FALSE(engine_->Unfinished());
}

INSTANTIATE_TEST_SUITE_P(Table, AFaultAtEveryStepOfAJob,
                         ::testing::ValuesIn(testing::EveryStepFault(kSaleCommands)),
                         CaseName<::testing::TestParamInfo<testing::StepFault>>);

class AKillBeforeEveryRecordOfAJob : public Engine,
                                     public ::testing::WithParamInterface<testing::RecordKill> {};

TEST_P(AKillBeforeEveryRecordOfAJob, LeavesOneReceiptAndOneLedgerLine) {
  Restart(std::make_unique<testing::JournalEndingAt>(JournalFile(), GetParam().record));
  EXPECT_THROW(engine_->Run(SaleJob(), Services()), JournalError);
  Restart();
  ExpectOneCompleteReceipt(engine_->Run(SaleJob(), Services()));
}

INSTANTIATE_TEST_SUITE_P(Table, AKillBeforeEveryRecordOfAJob,
                         ::testing::ValuesIn(testing::EveryRecordKill(kSaleRecords)),
                         CaseName<::testing::TestParamInfo<testing::RecordKill>>);

// A refused step ends the job with the printer's words; the receipt it opened is
// voided, not left open nor closed as a sale, and running the job again sends nothing.
// A receipt another program left open is paid with the service total and closed, as
// the bridge's clean-up closes one before a sales file, not voided.
TEST_F(Engine, AReceiptLeftOpenIsClosedAsTheBridgeClosesIt) {
  printer_.ExecuteCommand("OpenFiscalReceipt 2,40729,1");
  Restart();
  const PrintOutcome outcome = engine_->Run(SaleJob(), Services());
  EXPECT_TRUE(outcome.ok) << outcome.refusal;
  ASSERT_EQ(printer_.closed.size(), 2u);
  EXPECT_FALSE(printer_.closed[0].voided);
  EXPECT_TRUE(printer_.closed[0].items.empty());
  EXPECT_EQ(printer_.closed[1].unp, kUnp);
  const std::vector<std::string>& sent = printer_.commands;
  EXPECT_NE(std::find(sent.begin(), sent.end(), Cp("Total Служебен TOTAL")), sent.end());
}

TEST_F(Engine, ARefusedStepVoidsTheReceiptAndEndsTheJob) {
  Restart();
  printer_.refused = SaleJob().steps[2].command;
  const PrintOutcome outcome = engine_->Run(SaleJob(), Services());
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.refusal, Cp("Синтактична грешка."));
  ASSERT_EQ(printer_.closed.size(), 1u);
  EXPECT_TRUE(printer_.closed[0].voided);
  EXPECT_FALSE(printer_.ReceiptOpen());
  EXPECT_FALSE(std::filesystem::exists(Directory() / kLedgerFileName));

  Restart();
  const std::size_t sent = printer_.commands.size();
  const PrintOutcome again = engine_->Run(SaleJob(), Services());
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.refusal, text::StepRefusedBefore());
  EXPECT_EQ(printer_.commands.size(), sent);
}

// The printer's receipt closed by someone else after its opening: it is not
// printed a second time.
TEST_F(Engine, AReceiptGoneFromThePrinterIsNotPrintedAgain) {
  Restart();
  printer_.FailCommand(2, ModelPrinter::Fault::LostRequest);
  EXPECT_THROW(engine_->Run(SaleJob(), Services()), PrinterNotReadyError);
  printer_.CloseAll();
  const PrintOutcome outcome = engine_->Run(SaleJob(), Services());
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.refusal, text::ReceiptGoneFromPrinter());
  EXPECT_EQ(printer_.saleUnps.size(), 1u);
}

// A command outside a receipt cut off by a fault says nothing of whether the
// printer did it: it is not sent again.
TEST_F(Engine, AnInterruptedCommandIsNotSentAgain) {
  Restart();
  PrintJob job;
  job.key = kKey;
  job.steps = {{StepKind::Command, "\\70 5.00"}};
  printer_.FailCommand(0, ModelPrinter::Fault::LostReply);
  EXPECT_THROW(engine_->Run(job, Services()), PrinterNotReadyError);
  Restart();
  const PrintOutcome outcome = engine_->Run(job, Services());
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.refusal, text::CommandInterrupted());
  EXPECT_EQ(std::count(printer_.commands.begin(), printer_.commands.end(), "\\70 5.00"), 1);
}

// Steps that differ from those journaled (the job was changed under the same key)
// void the open receipt rather than finish it with other goods.
TEST_F(Engine, OtherStepsUnderTheSameKeyVoidTheOpenReceipt) {
  Restart();
  printer_.FailCommand(2, ModelPrinter::Fault::LostRequest);
  EXPECT_THROW(engine_->Run(SaleJob(), Services()), PrinterNotReadyError);
  PrintJob changed = SaleJob();
  changed.steps[1].command = Cp("RegisterItem Сол\tБ0.50*1");
  const PrintOutcome outcome = engine_->Run(changed, Services());
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.refusal, text::ReceiptStepsChanged());
  ASSERT_EQ(printer_.closed.size(), 1u);
  EXPECT_TRUE(printer_.closed[0].voided);
}

// The receipt's sum before a subtotal is kept; a journal of the version before
// it (R2, one field fewer) still loads, with no sum.
TEST(ReceiptJournalFile, KeepsTheSumAndReadsRecordsWithoutIt) {
  JournalRecord record;
  record.fileName = kKey;
  record.step = StepPosition{FilePhase::Receipt, 3, 0};
  record.items = 2;
  record.sumTimes100 = 330;
  record.unp = kUnp;
  const std::string line = EncodeJournalRecord(record);
  const auto decoded = DecodeJournalRecord(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->sumTimes100, 330);

  std::string payload(*UnsealLine(std::string_view(line).substr(0, line.size() - 1)));
  ASSERT_EQ(payload.rfind("R3 ", 0), 0u);
  payload = "R2" + payload.substr(2, payload.rfind(' ') - 2);
  const std::string olderLine = SealLine(payload);
  const auto older =
      DecodeJournalRecord(std::string_view(olderLine).substr(0, olderLine.size() - 1));
  ASSERT_TRUE(older);
  EXPECT_EQ(older->sumTimes100, 0);
  EXPECT_EQ(older->items, 2);
  EXPECT_EQ(older->unp, kUnp);
  EXPECT_EQ(older->step, record.step);
}

}  // namespace
}  // namespace kestrell
