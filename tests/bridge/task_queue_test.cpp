// One queue per printer: the polling pass prints the task queue's tasks and the
// sales files one at a time, in the order they arrived, and whatever was begun
// and not finished first.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bridge/core/task_queue.h"
#include "tests/bridge/bridge_fixture.h"
#include "tests/support/case_name.h"

namespace kestrell {
namespace {

using testing::BridgeTest;
using testing::WriteBytes;

const std::vector<std::string> kGoodSale = {"S,1,a,b,__;Хляб;1.20;2;", "T,1,a,b,__;1;2.40;"};

// Tasks that print nothing themselves: what the pass asks, in order.
class FakeTasks : public TaskQueue {
 public:
  bool unfinished = false;
  std::vector<std::int64_t> ages;  // of the waiting tasks, oldest first
  int printed = 0;
  bool printerOff = false;  // PrintNext finds the printer not ready

  void PrinterKnown() override {}
  bool HoldsUnfinished() override { return unfinished; }
  std::optional<std::int64_t> OldestWaitingAgeMs() override {
    if (ages.empty()) return std::nullopt;
    return ages.front();
  }
  bool PrintNext() override {
    if (printerOff) throw PrinterNotReadyError("off");
    ++printed;
    if (unfinished) {
      unfinished = false;
    } else if (!ages.empty()) {
      ages.erase(ages.begin());
    }
    return true;
  }
};

struct OrderCase {
  std::vector<std::int64_t> taskAges;  // at the second pass
  bool fileSeenBefore;                 // a pass found the file before the tasks came
  bool unfinished;                     // a task was begun and not finished
  std::vector<PassOutcome> passes;     // the outcomes of the passes from then on
  std::string name;
};
TALLERIN_CASE_PRINTER(OrderCase)

class TasksAndFiles : public BridgeTest, public ::testing::WithParamInterface<OrderCase> {
 protected:
  TasksAndFiles() {
    clock_.stepMilliseconds = 1000;
    bridge_.SetTaskQueue(&tasks_);
  }
  FakeTasks tasks_;
};

TEST_P(TasksAndFiles, PrintInTheOrderOfArrival) {
  // The file is first found by a pass that cannot print it yet (no line end).
  if (GetParam().fileSeenBefore) {
    WriteBytes(SalesFile("bon1"), testing::Cp(kGoodSale[0]));
    EXPECT_EQ(bridge_.Tick(), PassOutcome::NothingToPrint);
  }
  WriteSalesFile("bon1", kGoodSale);
  tasks_.ages = GetParam().taskAges;
  tasks_.unfinished = GetParam().unfinished;
  std::vector<PassOutcome> passes;
  for (std::size_t i = 0; i < GetParam().passes.size(); ++i) passes.push_back(bridge_.Tick());
  EXPECT_EQ(passes, GetParam().passes);
}

constexpr PassOutcome kTask = PassOutcome::TaskPrinted;
constexpr PassOutcome kFile = PassOutcome::Moved;
constexpr PassOutcome kNone = PassOutcome::NoFile;

INSTANTIATE_TEST_SUITE_P(
    Table, TasksAndFiles,
    ::testing::Values(
        // Seen before: the file waited longer than a task of 0 ms, not than one of a minute.
        OrderCase{{0}, true, false, {kFile, kTask, kNone}, "ANewTaskAfterAWaitingFile"},
        OrderCase{{60000}, true, false, {kTask, kFile, kNone}, "AnOldTaskBeforeANewerFile"},
        OrderCase{{60000, 0}, true, false, {kTask, kFile, kTask, kNone}, "TasksAroundAFile"},
        // A task and a file that arrive at once: the task, the file.
        OrderCase{{0}, false, false, {kTask, kFile, kNone}, "ATaskAndAFileAtOnce"},
        // Begun and not finished: first, before any older task or file.
        OrderCase{{}, true, true, {kTask, kFile, kNone}, "AnUnfinishedTaskFirst"},
        OrderCase{{}, false, false, {kFile, kNone}, "NoTasks"}),
    CaseName<::testing::TestParamInfo<OrderCase>>);

// A receipt left open by a task the queue still holds is not closed at start-up.
TEST_F(BridgeTest, AReceiptOfAnUnfinishedTaskIsLeftOpenAtStartUp) {
  FakeTasks tasks;
  tasks.unfinished = true;
  bridge_.SetTaskQueue(&tasks);
  printer_.isOpenAnswers = {1, 1, 1};
  bridge_.SetDeviceConnected(false);
  EXPECT_TRUE(bridge_.StartUp());
  EXPECT_TRUE(bridge_.PrinterKnown());
  for (const std::string& call : printer_.calls)
    EXPECT_EQ(call.find("Close"), std::string::npos) << call;
}

// A printer that failed a task is back once a task went through it: the shell
// hears it, as after a file.
TEST_F(BridgeTest, APrinterThatPrintedATaskIsReadyAgain) {
  FakeTasks tasks;
  tasks.ages = {0};
  tasks.printerOff = true;
  bridge_.SetTaskQueue(&tasks);
  EXPECT_EQ(bridge_.Tick(), PassOutcome::Waiting);
  tasks.printerOff = false;
  EXPECT_EQ(bridge_.Tick(), PassOutcome::TaskPrinted);
  ASSERT_EQ(ui_.readiness.size(), 2u);
  EXPECT_FALSE(ui_.readiness[0].first);
  EXPECT_TRUE(ui_.readiness[1].first);
}

}  // namespace
}  // namespace kestrell
