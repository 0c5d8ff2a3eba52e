// The tasks of the HTTP door: every printing request, kept on the disk from the
// moment it is answered "enqueued" until it has been finished for a week.
//
// One file a task, `<hex of the id>.task` in the store's directory, append-only,
// one sealed line a record (checked_line.h): the task as received, its start, its
// end with the result. A record is synced to the disk before the call that wrote
// it returns. A record torn by a crash or damaged on the disk ends what is read of
// its file: a task whose first record is unreadable was never answered and is
// passed over; one whose start or end is unreadable is taken as not yet started
// or finished.
//
// The index (id, kind, state, times, hash) stays in memory; bodies and results are
// read from the disk when asked for, so memory grows by an index entry a task.
//
// Thread-safe: HTTP threads add tasks and wait for them, the printing thread takes
// the oldest and finishes it. The disk is written under the store's lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kestrell::http {

enum class TaskKind {
  Receipt,
  ReversalReceipt,
  Deposit,
  Withdraw,
  XReport,
  ZReport,
  Duplicate,
  DateTime,
  Cash,
  RawRequest,
};

// The last word of the request's path: "receipt", "reversalreceipt", ..., "cash".
const char* TaskKindName(TaskKind kind);
std::optional<TaskKind> TaskKindFromName(std::string_view name);

enum class TaskState { Enqueued, Running, Finished };
const char* TaskStateName(TaskState state);  // "enqueued", "running", "finished"

struct NewTask {
  std::string id;  // the caller's taskId; empty: the store makes one
  std::string printerId;
  TaskKind kind = TaskKind::Receipt;
  std::string body;              // as received
  std::string uniqueSaleNumber;  // of a sale receipt: no second receipt prints it
};

struct TaskInfo {
  std::string id;
  std::string printerId;
  TaskKind kind = TaskKind::Receipt;
  TaskState state = TaskState::Enqueued;
  std::uint64_t requestHash = 0;  // of kind, printer and body: the same request again
  std::string uniqueSaleNumber;
  bool resultOk = false;  // once finished
  // Milliseconds since 1970 (UTC); 0: not yet.
  std::int64_t enqueuedAt = 0;
  std::int64_t startedAt = 0;
  std::int64_t finishedAt = 0;
};

enum class AddOutcome {
  Added,     // a new task, on the disk
  SameTask,  // this id with this request was added before: that task, not printed again
  Conflict,  // this id was added before with another request
  SameSale,  // a receipt with this UNP is printed or printing: that task
};

struct AddResult {
  AddOutcome outcome = AddOutcome::Added;
  TaskInfo task;  // the new task or the one found
};

struct TakenTask {
  TaskInfo info;
  std::string body;
  // It was running when the program stopped: the printer may have taken part of it.
  bool interrupted = false;
};

// The disk failed: the task is not stored (Add) or its end is not (Finish).
class TaskStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TaskStoreOptions {
  std::int64_t keepFinishedMilliseconds = 7LL * 24 * 60 * 60 * 1000;
  bool syncToDisk = true;             // off only where many tasks are written for a test
  std::function<std::int64_t()> now;  // milliseconds since 1970; empty: the system clock
};

class TaskStore {
 public:
  // Reads the directory (made when missing) and prunes what is due.
  explicit TaskStore(std::filesystem::path directory, TaskStoreOptions options = {});

  AddResult Add(NewTask task);
  std::optional<TaskInfo> Find(const std::string& id) const;
  // The result JSON of a finished task, as Finish was given it.
  std::optional<std::string> Result(const std::string& id) const;

  // For the printing side: a task left running by an earlier run first, else the
  // oldest enqueued one, now running; nothing when there is none.
  std::optional<TakenTask> TakeNext();
  // The task TakeNext would give now, without taking it, and whether it was left
  // running by an earlier run.
  std::optional<TaskInfo> PeekNext(bool& interrupted) const;
  void Finish(const std::string& id, const std::string& resultJson, bool ok);

  // Waits until the task is finished, the time-out has passed (none: no limit) or
  // StopWaiting was called; the task as it then stands, nothing for an unknown id.
  std::optional<TaskInfo> WaitUntilFinished(const std::string& id,
                                            std::optional<std::chrono::milliseconds> timeout);
  // Every wait returns now and later ones at once: the program is stopping.
  void StopWaiting();

  // Removes the tasks finished longer ago than the options keep them; how many.
  std::size_t Prune();

  std::size_t size() const;
  std::size_t passedOverFiles() const;  // unreadable at the start

 private:
  struct Entry {
    TaskInfo info;
    std::uint64_t sequence = 0;  // order of arrival
    bool interrupted = false;
  };

  std::int64_t Now() const;
  std::filesystem::path FileOf(const std::string& id) const;
  void Load();
  void Write(const std::string& id, const std::string& record, bool create);
  void PruneLocked();
  std::string MakeId();

  std::filesystem::path directory_;
  TaskStoreOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  bool stopping_ = false;
  std::unordered_map<std::string, Entry> tasks_;
  std::map<std::uint64_t, std::string> waiting_;        // sequence -> id, enqueued or interrupted
  std::unordered_map<std::string, std::string> sales_;  // UNP -> id not failed
  std::uint64_t nextSequence_ = 1;
  std::size_t passedOverFiles_ = 0;
  std::int64_t lastPrune_ = 0;
  std::mt19937_64 random_;
};

}  // namespace kestrell::http
