/*
 * Exercises the on-disk task store through a fixture that opens stores over one temporary
 * directory, with a clock the tests move by hand so enqueue, finish and prune times are exact.
 * Tests add tasks, take and finish them, then reopen the store or rewrite its files byte by byte
 * to see what a later run reads back. Each task keeps its own file of newline-ended records that
 * grows at add, take and finish, which is why cutting or flipping bytes in that file changes the
 * state found on reopening. Parameterised cases cover where a run stopped, and threaded cases
 * cover waiting and concurrent adds.
 */
#include "bridge/http/task_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/bridge/bridge_fakes.h"
#include "tests/support/case_name.h"

namespace kestrell::http {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::TemporaryDirectory;
using testing::WriteBytes;

// Milliseconds in a day, in the same units as the fixture's clock, so Prune's seven-day limit can
// be stepped across exactly.
constexpr std::int64_t kDay = 24LL * 60 * 60 * 1000;

// Builds a receipt for printer sm000001; an empty id asks the store to make one up.
NewTask Receipt(const std::string& id, const std::string& body = R"({"items": []})",
                const std::string& unp = "") {
  return NewTask{id, "sm000001", TaskKind::Receipt, body, unp};
}

class TaskStoreTest : public ::testing::Test {
 protected:
  // Every store opened here reads its time from the fixture's now through the captured this, so a
  // test moves the clock by assigning now, and the fixture must outlive each store it opens.
  TaskStoreOptions Options() {
    TaskStoreOptions options;
    options.now = [this] { return now; };
    return options;
  }
  // Each call builds a new store over the same directory, so a second call sees only what earlier
  // stores wrote to disk, which is how these tests stand in for a restart.
  std::unique_ptr<TaskStore> Open() { return std::make_unique<TaskStore>(dir.path(), Options()); }
  // Returns the one file in the directory; with zero or several files the test fails without
  // stopping, and with none an empty path comes back.
  fs::path OnlyFile() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir.path())) files.push_back(entry.path());
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? fs::path() : files[0];
  }

  TemporaryDirectory dir;
  // Start of the hand-driven clock; tests add to it between steps and compare stored stamps
  // against it.
  std::int64_t now = 1'800'000'000'000;
};

TEST_F(TaskStoreTest, AddsTasksEnqueuedAndMakesIdsWhereNoneIsGiven) {
  auto store = Open();
  const AddResult named = store->Add(Receipt("till-1"));
  EXPECT_EQ(named.outcome, AddOutcome::Added);
  EXPECT_EQ(named.task.id, "till-1");
  EXPECT_EQ(named.task.state, TaskState::Enqueued);
  EXPECT_EQ(named.task.enqueuedAt, now);
  std::set<std::string> ids;
  // Twenty adds without ids must get twenty distinct generated ids, leaving 21 tasks together with
  // till-1.
  for (int i = 0; i < 20; ++i) ids.insert(store->Add(Receipt("")).task.id);
  EXPECT_EQ(ids.size(), 20u);
  EXPECT_EQ(store->size(), 21u);
  EXPECT_EQ(store->Find("till-1")->printerId, "sm000001");
  EXPECT_FALSE(store->Find("till-2"));
}

TEST_F(TaskStoreTest, TheSameIdAgainIsTheSameTaskOrAConflict) {
  auto store = Open();
  store->Add(Receipt("a", "{}"));
  // The same id with identical printer, kind and body answers SameTask; a body that differs by a
  // single space is already a Conflict, so bodies are compared byte for byte.
  EXPECT_EQ(store->Add(Receipt("a", "{}")).outcome, AddOutcome::SameTask);
  EXPECT_EQ(store->Add(Receipt("a", "{ }")).outcome, AddOutcome::Conflict);
  EXPECT_EQ(store->Add(NewTask{"a", "sm000001", TaskKind::XReport, "{}", ""}).outcome,
            AddOutcome::Conflict);
  EXPECT_EQ(store->Add(NewTask{"a", "sm000002", TaskKind::Receipt, "{}", ""}).outcome,
            AddOutcome::Conflict);
  // Ids that differ in case only are two tasks, also on a file system that ignores case.
  EXPECT_EQ(store->Add(Receipt("A", "{}")).outcome, AddOutcome::Added);
  // Only a and A were added, so exactly two takes succeed: the SameTask and Conflict answers
  // queued nothing.
  ASSERT_TRUE(store->TakeNext());
  ASSERT_TRUE(store->TakeNext());
  EXPECT_FALSE(store->TakeNext());  // printed once each
}

TEST_F(TaskStoreTest, RunsTheOldestFirstAndKeepsTheResult) {
  auto store = Open();
  store->Add(Receipt("first", "1"));
  // Advancing the clock gives second a later enqueue time, so first is the older one and is taken
  // first.
  now += 1;
  store->Add(Receipt("second", "2"));
  const auto taken = store->TakeNext();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->info.id, "first");
  EXPECT_EQ(taken->body, "1");
  EXPECT_FALSE(taken->interrupted);
  EXPECT_EQ(store->Find("first")->state, TaskState::Running);
  // A Running task has no result yet; Result answers only after Finish.
  EXPECT_FALSE(store->Result("first"));
  now += 5;
  store->Finish("first", R"({"ok": true})", true);
  EXPECT_EQ(store->Find("first")->state, TaskState::Finished);
  // finishedAt is the clock at Finish, five past the take.
  EXPECT_EQ(store->Find("first")->finishedAt, now);
  EXPECT_EQ(store->Result("first"), R"({"ok": true})");
  EXPECT_EQ(store->TakeNext()->info.id, "second");
}

// Where a run stopped, and what the next run finds.
enum class Stop { AfterAdd, AfterTake, AfterFinish };
// state is what the reopened store reports for t; takenAgain and interrupted say whether the next
// run's TakeNext hands t out again and flags it as cut off mid-run.
struct RestartCase {
  const char* name;
  Stop stop;
  TaskState state;
  bool takenAgain;  // by the next run's TakeNext, as interrupted or not
  bool interrupted;
};
TALLERIN_CASE_PRINTER(RestartCase)

class TaskStoreRestartTest : public TaskStoreTest,
                             public ::testing::WithParamInterface<RestartCase> {};

TEST_P(TaskStoreRestartTest, TheNextRunFindsTheTaskWhereItStood) {
  const RestartCase& c = GetParam();
  {
    auto store = Open();
    // The body holds a newline, a tab and a 0xFF byte, so the record format must carry arbitrary
    // bytes through the file intact.
    store->Add(Receipt("t", "body \n\t\xFF"));
    if (c.stop != Stop::AfterAdd) store->TakeNext();
    if (c.stop == Stop::AfterFinish) store->Finish("t", "{\"ok\":false}\n", false);
  }  // nothing else is written on the way out: like a kill
  auto store = Open();
  const auto info = store->Find("t");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->state, c.state);
  EXPECT_EQ(info->enqueuedAt, now);
  // After the restart the same post still answers SameTask, so the reopened store compares against
  // the body it read back from disk.
  EXPECT_EQ(store->Add(Receipt("t", "body \n\t\xFF")).outcome, AddOutcome::SameTask);
  const auto taken = store->TakeNext();
  // Enqueued and Running tasks are handed out once more, the Running one flagged interrupted; a
  // Finished one is not, and its result survives the restart instead.
  ASSERT_EQ(taken.has_value(), c.takenAgain);
  if (taken) {
    EXPECT_EQ(taken->body, "body \n\t\xFF");
    EXPECT_EQ(taken->interrupted, c.interrupted);
    EXPECT_FALSE(store->TakeNext());  // once
  } else {
    EXPECT_EQ(store->Result("t"), "{\"ok\":false}\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, TaskStoreRestartTest,
    ::testing::Values(RestartCase{"Enqueued", Stop::AfterAdd, TaskState::Enqueued, true, false},
                      RestartCase{"Running", Stop::AfterTake, TaskState::Running, true, true},
                      RestartCase{"Finished", Stop::AfterFinish, TaskState::Finished, false,
                                  false}),
    [](const auto& info) { return CaseName(info); });

// The file cut at every length within its last record: the record is ignored and
// the task stands where the records before it left it.
TEST_F(TaskStoreTest, ATornRecordIsIgnoredWhereverItIsCut) {
  std::string whole;
  std::size_t beforeStart = 0;
  std::size_t beforeFinish = 0;
  {
    auto store = Open();
    store->Add(Receipt("t", "{}"));
    // File size once the add record is written; any cut shorter than this leaves the task's first
    // record torn.
    beforeStart = fs::file_size(OnlyFile());
    store->TakeNext();
    beforeFinish = fs::file_size(OnlyFile());
    store->Finish("t", "{\"ok\":true}", true);
    whole = ReadBytes(OnlyFile());
  }
  const fs::path file = OnlyFile();
  // The loop stops one byte short of the whole file, so the finish record is always torn and the
  // state found is at most Running.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    WriteBytes(file, whole.substr(0, length));
    auto store = Open();
    const auto info = store->Find("t");
    if (length < beforeStart) {
      EXPECT_FALSE(info) << length;  // never answered: passed over
      // A file with no complete record is counted as passed over instead of making the open fail.
      EXPECT_EQ(store->passedOverFiles(), 1u);
      // Since nothing of t was read, its id is free and adding it is a fresh Added.
      EXPECT_EQ(store->Add(Receipt("t", "{}")).outcome, AddOutcome::Added);
    } else {
      ASSERT_TRUE(info) << length;
      EXPECT_EQ(info->state, length < beforeFinish ? TaskState::Enqueued : TaskState::Running)
          << length;
    }
  }
}

TEST_F(TaskStoreTest, ADamagedRecordEndsWhatIsReadOfItsFile) {
  {
    auto store = Open();
    store->Add(Receipt("t", "{}"));
    store->TakeNext();
    store->Finish("t", "{\"ok\":true}", true);
  }
  const fs::path file = OnlyFile();
  const std::string whole = ReadBytes(file);
  // Records end in newlines: searching back from the second-last byte skips the file's final
  // newline and finds the one before the last record, so lastRecord is that record's first byte.
  const std::size_t lastRecord = whole.rfind('\n', whole.size() - 2) + 1;
  std::string damaged = whole;
  damaged[lastRecord + 14] ^= 0x01;  // a bit of the finish time
  WriteBytes(file, damaged);
  // The damaged finish record is dropped and the task stays where the earlier records left it,
  // Running.
  EXPECT_EQ(Open()->Find("t")->state, TaskState::Running);
  damaged = whole;
  damaged[20] ^= 0x01;  // a bit of the first record
  WriteBytes(file, damaged);
  // Damage in the first record stops reading at once, so none of the task's records count and the
  // task is not found.
  EXPECT_FALSE(Open()->Find("t"));
}

TEST_F(TaskStoreTest, AReceiptWhoseUnpIsPrintedOrPrintingIsThatReceipt) {
  auto store = Open();
  const std::string unp = "SM000001-0001-0000001";
  // While first holds the unp, another id posting a receipt with that unp answers SameSale and
  // names first instead of queuing a second sale.
  store->Add(Receipt("first", "1", unp));
  const AddResult again = store->Add(Receipt("second", "2", unp));
  EXPECT_EQ(again.outcome, AddOutcome::SameSale);
  EXPECT_EQ(again.task.id, "first");
  // A reversal names the sale's UNP: it is no second sale.
  EXPECT_EQ(store->Add(NewTask{"back", "sm000001", TaskKind::ReversalReceipt, "3", unp}).outcome,
            AddOutcome::Added);
  store->TakeNext();
  store->Finish("first", "{}", true);
  // first finished with success, and the reopened store still maps the unp to it.
  EXPECT_EQ(Open()->Add(Receipt("third", "2", unp)).task.id, "first");  // after a restart too
}

TEST_F(TaskStoreTest, AReceiptThatFailedLeavesItsUnpFree) {
  auto store = Open();
  const std::string unp = "SM000001-0001-0000001";
  store->Add(Receipt("first", "1", unp));
  store->TakeNext();
  store->Finish("first", R"({"ok": false})", false);
  // Finishing with failure frees the unp, so second is Added; after reopening, the unp belongs to
  // second, which is still enqueued.
  EXPECT_EQ(store->Add(Receipt("second", "2", unp)).outcome, AddOutcome::Added);
  store.reset();
  EXPECT_EQ(Open()->Add(Receipt("third", "3", unp)).task.id, "second");
}

TEST_F(TaskStoreTest, KeepsFinishedTasksSevenDaysAndUnfinishedOnes) {
  auto store = Open();
  store->Add(Receipt("old"));
  store->Add(Receipt("young"));
  store->Add(Receipt("waiting"));
  store->TakeNext();
  store->Finish("old", "{}", true);
  now += 1;
  store->TakeNext();
  store->Finish("young", "{}", true);
  // old finished at the start time T and young at T+1; now is T + 7 days, exactly seven days after
  // old, so it is kept, and one more millisecond makes it old enough to prune.
  now += 7 * kDay - 1;
  EXPECT_EQ(store->Prune(), 0u);  // "old" finished exactly seven days ago
  now += 1;
  EXPECT_EQ(store->Prune(), 1u);
  EXPECT_FALSE(store->Find("old"));
  EXPECT_TRUE(store->Find("young"));
  // Thirty more days put young far past the limit; the reopen alone must remove it, while waiting,
  // never finished, stays regardless of age.
  now += 30 * kDay;
  store.reset();
  store = Open();  // the start prunes too
  EXPECT_FALSE(store->Find("young"));
  EXPECT_EQ(store->Find("waiting")->state, TaskState::Enqueued);
  EXPECT_EQ(OnlyFile().filename().string().find("77616974696e67"), 0u);  // "waiting" in hex
}

TEST_F(TaskStoreTest, AWaitEndsWhenItsTaskIsFinished) {
  auto store = Open();
  store->Add(Receipt("t"));
  // The printer thread takes and finishes t while the main thread waits with no time limit; the
  // wait must end with t Finished.
  std::thread printer([&] {
    const auto taken = store->TakeNext();
    store->Finish(taken->info.id, "{}", true);
  });
  const auto info = store->WaitUntilFinished("t", std::nullopt);
  printer.join();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->state, TaskState::Finished);
}

TEST_F(TaskStoreTest, AWaitEndsAtItsTimeOutOrWhenTheStoreStops) {
  auto store = Open();
  store->Add(Receipt("t"));
  // A zero time-out returns at once with the task's current state rather than nothing.
  EXPECT_EQ(store->WaitUntilFinished("t", std::chrono::milliseconds(0))->state,
            TaskState::Enqueued);
  // An unknown id returns nothing without waiting, even with no limit given.
  EXPECT_FALSE(store->WaitUntilFinished("unknown", std::nullopt));
  // The stop may come before or after the wait below starts, and the wait is still expected to
  // return with the state unchanged.
  std::thread stopper([&] { store->StopWaiting(); });
  EXPECT_EQ(store->WaitUntilFinished("t", std::nullopt)->state, TaskState::Enqueued);
  stopper.join();
}

TEST_F(TaskStoreTest, ManyThreadsAddWhileOneRunsEveryTaskOnce) {
  auto store = Open();
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::atomic<int> added{0};
  std::vector<std::thread> tills;
  for (int t = 0; t < kThreads; ++t) {
    tills.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Every id is posted twice: once added, once the same task.
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        // Each id is added twice by the same thread, so added counts exactly one Added per id, 200
        // in all, and the second post must not queue it again.
        if (store->Add(Receipt(id)).outcome == AddOutcome::Added) ++added;
        store->Add(Receipt(id));
      }
    });
  }
  std::set<std::string> run;
  // TakeNext returns nothing while the queue is momentarily empty, so the runner yields and
  // retries until all 200 ids have run; a failed insert would mean a task ran twice.
  while (static_cast<int>(run.size()) < kThreads * kEach) {
    if (auto taken = store->TakeNext()) {
      EXPECT_TRUE(run.insert(taken->info.id).second) << taken->info.id;
      store->Finish(taken->info.id, "{}", true);
    } else {
      std::this_thread::yield();
    }
  }
  for (std::thread& till : tills) till.join();
  EXPECT_EQ(added.load(), kThreads * kEach);
  // With every adder joined and all 200 tasks run, no duplicate is left in the queue.
  EXPECT_FALSE(store->TakeNext());
}

TEST_F(TaskStoreTest, ADirectoryThatCannotBeMadeIsAnError) {
  // A regular file where a parent directory should be makes creating the store's directory fail,
  // which the constructor reports by throwing.
  WriteBytes(dir.path() / "file", "x");
  EXPECT_THROW(TaskStore(dir.path() / "file" / "tasks", Options()), TaskStoreError);
}

}  // namespace
}  // namespace kestrell::http
