// The HTTP door's tasks printed by the bridge: a receipt task ends as one receipt
// with its result, whatever fault or restart meets it; a refusal ends it not ok
// with the printer's words; a receipt without a UNP gets the next one.
#include "bridge/http/task_intake.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/http/json_body.h"
#include "tests/bridge/bridge_fixture.h"
#include "tests/bridge/model_printer.h"
#include "tests/support/case_name.h"

namespace kestrell::http {
namespace {

using testing::Cp;

constexpr const char* kReceipt = R"({
  "items": [
    {"type": "sale", "text": "Хляб", "quantity": 2, "unitPrice": 1.20, "taxGroup": 2},
    {"type": "sale", "text": "Мляко", "quantity": 1, "unitPrice": 0.90, "taxGroup": 2},
    {"type": "comment", "text": "Благодарим!"},
    {"type": "footer-comment", "text": "Елате пак"}
  ],
  "payments": [{"paymentType": "cash", "amount": 5.00}]
})";
// Open, two sales, the comment, the payment, the footer, the close.
constexpr int kReceiptCommands = 7;

class Intake : public testing::ModelPrinterTest {
 protected:
  Intake() : facts_([] {}, [this] { return clock_.milliseconds; }) {}
  ~Intake() override { Stop(); }

  // A process of the bridge: its store read from the disk, the start-up done; the
  // first pass reads the identity and clock for the facts unless a task waits.
  void Start(bool firstPass = true) {
    Stop();
    TaskStoreOptions options;
    options.now = [this] { return nowMs_; };
    store_ = std::make_unique<TaskStore>(watched_.path() / "kestrell" / "tasks", options);
    bridge_ = std::make_unique<Bridge>(StartSettings(), ui_, clock_, sleeper_, files_);
    bridge_->SetPrinter(&printer_);
    intake_ = std::make_unique<TaskIntake>(*bridge_, *store_, facts_, files_, clock_,
                                           [this] { return nowMs_; });
    bridge_->SetTaskQueue(intake_.get());
    ASSERT_TRUE(bridge_->StartUp());
    ASSERT_TRUE(bridge_->PrinterKnown());
    if (firstPass) {
      EXPECT_EQ(bridge_->Tick(), PassOutcome::NoFile);
    }
  }
  void Stop() {
    intake_.reset();
    bridge_.reset();
    store_.reset();
  }
  void Post(const std::string& id, const std::string& body, TaskKind kind = TaskKind::Receipt) {
    ASSERT_EQ(store_->Add(NewTask{id, "dt000001", kind, body, ""}).outcome, AddOutcome::Added);
  }
  Json Result(const std::string& id) {
    const std::optional<TaskInfo> task = store_->Find(id);
    EXPECT_TRUE(task && task->state == TaskState::Finished);
    return ParseJsonBody(store_->Result(id).value_or("{}")).value.value_or(Json());
  }
  BridgeFacts facts_;
  std::int64_t nowMs_ = 1'800'000'000'000;
  std::unique_ptr<TaskStore> store_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<TaskIntake> intake_;
};

class AFaultAtEveryStepOfATask : public Intake,
                                 public ::testing::WithParamInterface<testing::StepFault> {};

TEST_P(AFaultAtEveryStepOfATask, EndsInOneReceiptAndItsResult) {
  Start();
  Post("till-7", kReceipt);
  printer_.FailCommand(GetParam().command, GetParam().fault);
  EXPECT_EQ(bridge_->Tick(), PassOutcome::Waiting);
  EXPECT_EQ(store_->Find("till-7")->state, TaskState::Running);
  if (GetParam().restart) Start(false);
  EXPECT_EQ(bridge_->Tick(), PassOutcome::TaskPrinted);
  EXPECT_EQ(bridge_->Tick(), PassOutcome::NoFile);

  ASSERT_EQ(printer_.closed.size(), 1u) << "receipts closed or voided";
  const testing::ModelReceipt& receipt = printer_.closed[0];
  EXPECT_FALSE(receipt.voided);
  EXPECT_EQ(receipt.items, (std::vector<std::string>{Cp("Хляб"), Cp("Мляко")}));
  EXPECT_EQ(receipt.paidCents, 500);
  EXPECT_EQ(receipt.unp, "DT000001-0001-0000001");
  const Json result = Result("till-7");
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["uniqueSaleNumber"], "DT000001-0001-0000001");
  EXPECT_EQ(result["receiptNumber"], "000001");
  EXPECT_EQ(JsonNumberText(result["receiptAmount"]), "3.3");
  EXPECT_EQ(result["fiscalMemorySerialNumber"], "02000001");
  EXPECT_EQ(result["receiptDateTime"], "2026-12-08T10:15:30");
  EXPECT_EQ(LedgerLines(), (std::vector<std::string>{
                               "2026-12-08T10:15:30,till-7,sale,DT000001-0001-0000001,1,3.30,"
                               "3.30,0.00,02000001"}));
}

INSTANTIATE_TEST_SUITE_P(Table, AFaultAtEveryStepOfATask,
                         ::testing::ValuesIn(testing::EveryStepFault(kReceiptCommands)),
                         CaseName<::testing::TestParamInfo<testing::StepFault>>);

TEST_F(Intake, ARefusalEndsTheTaskNotOkWithThePrintersWords) {
  Start();
  printer_.refused = Cp("RegisterItem Мляко\tБ0.90*1.000");
  Post("till-8", kReceipt);
  EXPECT_EQ(bridge_->Tick(), PassOutcome::TaskPrinted);
  const Json result = Result("till-8");
  EXPECT_EQ(result["ok"], false);
  ASSERT_EQ(result["messages"].size(), 1u);
  EXPECT_EQ(result["messages"][0]["text"], "Синтактична грешка.");
  ASSERT_EQ(printer_.closed.size(), 1u);
  EXPECT_TRUE(printer_.closed[0].voided);
  EXPECT_FALSE(printer_.ReceiptOpen());
}

// Receipts without a UNP take the printer's next numbers, one after the other; a
// receipt with its own keeps it, and a higher number moves the count on, as a
// sales file's U line does.
TEST_F(Intake, ReceiptsWithoutAUnpTakeTheNextNumbers) {
  Start();
  Post("a", kReceipt);
  nowMs_ += 1;
  std::string own = kReceipt;
  own.insert(1, R"("uniqueSaleNumber": "DT000001-ABCD-0000042",)");
  Post("b", own);
  nowMs_ += 1;
  Post("c", kReceipt);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bridge_->Tick(), PassOutcome::TaskPrinted);
  EXPECT_EQ(printer_.saleUnps,
            (std::vector<std::string>{"DT000001-0001-0000001", "DT000001-ABCD-0000042",
                                      "DT000001-0001-0000043"}));
  EXPECT_EQ(Result("b")["uniqueSaleNumber"], "DT000001-ABCD-0000042");
  EXPECT_EQ(Result("c")["uniqueSaleNumber"], "DT000001-0001-0000043");
}

// The facts the door answers from: the identity once the printer is known, its
// readiness as the bridge says it.
TEST_F(Intake, TheFactsFollowThePrinter) {
  EXPECT_TRUE(facts_.Printers().empty());
  Start();
  ASSERT_EQ(facts_.Printers().size(), 1u);
  EXPECT_EQ(PrinterId(facts_.Printers()[0]), "dt000001");
  EXPECT_EQ(facts_.Printers()[0].fiscalMemorySerialNumber, "02000001");
  EXPECT_TRUE(facts_.Status("dt000001")->ok);
  EXPECT_FALSE(facts_.Status("xx000001"));
  facts_.SetReadiness(false, Cp("Хартията свърши."));
  const auto status = facts_.Status("dt000001");
  EXPECT_FALSE(status->ok);
  ASSERT_EQ(status->messages.size(), 1u);
  EXPECT_EQ(status->messages[0].text, "Хартията свърши.");
}

TEST(PrinterClock, IsCarriedForwardAcrossDaysAndYears) {
  for (const LocalTime& time :
       {LocalTime{2026, 12, 31, 23, 59, 59, 0}, LocalTime{2024, 2, 29, 0, 0, 0, 0},
        LocalTime{2000, 1, 1, 12, 30, 0, 0}}) {
    const LocalTime back = TimeOfSeconds(SecondsOf(time));
    EXPECT_EQ(IsoDateTime(back), IsoDateTime(time));
  }
  EXPECT_EQ(IsoDateTime(TimeOfSeconds(SecondsOf(LocalTime{2026, 12, 31, 23, 59, 59, 0}) + 1)),
            "2027-01-01T00:00:00");
}

}  // namespace
}  // namespace kestrell::http
