/*
 * Keeps HTTP tasks as one append-only file per task, together with an in-memory index guarded by a
 * single mutex. The file's first record (N) holds the task; a later S marks it started and an F
 * holds its result. Load rebuilds tasks_, the waiting_ queue ordered by sequence, and the sales_
 * map of receipt UNPs from these files. After that, Add, TakeNext and Finish write a record to
 * disk before changing memory. Waiters block on finished_ until Finish, StopWaiting or a prune of
 * their task. Prune deletes finished tasks after keepFinishedMilliseconds.
 */
#include "bridge/http/task_store.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <vector>

#include "bridge/core/checked_line.h"
#include "bridge/core/file_system.h"
#include "bridge/core/receipt_journal.h"
#include "common/text_codec.h"

namespace kestrell::http {

namespace fs = std::filesystem;

namespace {

constexpr char kRecordMark[] = "K1";
constexpr char kFileSuffix[] = ".task";
constexpr std::int64_t kPruneEveryMilliseconds = 60LL * 60 * 1000;

// Indexed by the TaskKind value, so the order must follow the enum.
constexpr const char* kKindNames[] = {
    "receipt", "reversalreceipt", "deposit",  "withdraw", "xreport",
    "zreport", "duplicate",       "datetime", "cash",     "rawrequest",
};
constexpr const char* kStateNames[] = {"enqueued", "running", "finished"};

// The kind, printer and body together decide whether a repeated id is the same request or a
// conflict.
std::uint64_t RequestHash(const NewTask& task) {
  return ContentHash(std::string(TaskKindName(task.kind)) + "\n" + task.printerId + "\n" +
                     task.body);
}

// A task's file as read: its first record, and how far the later ones took it.
struct TaskFile {
  TaskInfo info;
  std::uint64_t sequence = 0;
  std::string body;
  std::string result;
};

// The id, printer, UNP and body are written as hex, so blanks or line breaks in them cannot split
// the record's fields. With the mark, the record has exactly 10 fields.
std::string NewRecord(const TaskInfo& info, std::uint64_t sequence, const std::string& body) {
  return SealLine(std::string(kRecordMark) + " N " + std::to_string(sequence) + " " +
                  TaskKindName(info.kind) + " " + HexNumber(info.requestHash, 16) + " " +
                  std::to_string(info.enqueuedAt) + " " + HexBytes(info.id) + " " +
                  HexBytes(info.printerId) + " " + HexBytes(info.uniqueSaleNumber) + " " +
                  HexBytes(body));
}

std::string StartRecord(std::int64_t at) {
  return SealLine(std::string(kRecordMark) + " S " + std::to_string(at));
}

std::string FinishRecord(std::int64_t at, bool ok, const std::string& result) {
  return SealLine(std::string(kRecordMark) + " F " + std::to_string(at) + " " + (ok ? "1" : "0") +
                  " " + HexBytes(result));
}

bool ReadNewRecord(const std::vector<std::string_view>& f, TaskFile& file) {
  // A task needs all 10 fields and a non-empty id. Anything else makes the whole file unreadable.
  if (f.size() != 10 || f[1] != "N") return false;
  const auto kind = TaskKindFromName(f[3]);
  auto id = BytesFromHex(f[6]);
  auto printer = BytesFromHex(f[7]);
  auto unp = BytesFromHex(f[8]);
  auto body = BytesFromHex(f[9]);
  if (!kind || !id || id->empty() || !printer || !unp || !body ||
      !ReadWholeNumber(f[2], file.sequence) || !ReadWholeNumber(f[4], file.info.requestHash, 16) ||
      !ReadWholeNumber(f[5], file.info.enqueuedAt))
    return false;
  file.info.kind = *kind;
  file.info.id = std::move(*id);
  file.info.printerId = std::move(*printer);
  file.info.uniqueSaleNumber = std::move(*unp);
  file.body = std::move(*body);
  return true;
}

bool ReadLaterRecord(const std::vector<std::string_view>& f, TaskFile& file) {
  // S is accepted only on an enqueued task and F only on a running one, with ok 0 or 1. Records
  // out of that order end the read.
  if (f.size() == 3 && f[1] == "S" && file.info.state == TaskState::Enqueued &&
      ReadWholeNumber(f[2], file.info.startedAt)) {
    file.info.state = TaskState::Running;
    return true;
  }
  int ok = 0;
  if (f.size() == 5 && f[1] == "F" && file.info.state == TaskState::Running &&
      ReadWholeNumber(f[2], file.info.finishedAt) && ReadWholeNumber(f[3], ok) && ok <= 1) {
    auto result = BytesFromHex(f[4]);
    if (!result) return false;
    file.info.state = TaskState::Finished;
    file.info.resultOk = ok == 1;
    file.result = std::move(*result);
    return true;
  }
  return false;
}

// Every whole record up to the first torn or damaged one; nothing when the first is.
std::optional<TaskFile> ReadTaskFile(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return std::nullopt;
  std::ostringstream whole;  // in blocks: a body may run to a megabyte
  whole << stream.rdbuf();
  const std::string text = std::move(whole).str();
  TaskFile file;
  std::size_t start = 0;
  // A task whose F line was torn reads as still Running, and one whose S was torn reads as
  // Enqueued.
  for (bool first = true; start < text.size(); first = false) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // cut short by a crash
    const auto payload = UnsealLine(std::string_view(text).substr(start, end - start));
    if (!payload) break;
    const std::vector<std::string_view> fields = SplitBlankFields(*payload);
    if (fields.empty() || fields[0] != kRecordMark) break;
    if (first ? !ReadNewRecord(fields, file) : !ReadLaterRecord(fields, file)) break;
    start = end + 1;
  }
  // An empty id means the first record was not read.
  if (file.info.id.empty()) return std::nullopt;
  return file;
}

// When errno is 0 the reason falls back to EIO, so a message is always given.
std::string SystemReason() { return std::generic_category().message(errno != 0 ? errno : EIO); }

// UTF-8, for the answers of the HTTP door.
std::string PathText(const fs::path& path) { return tallerin::Utf8FromCp1251(TextFromPath(path)); }

}  // namespace

const char* TaskKindName(TaskKind kind) { return kKindNames[static_cast<int>(kind)]; }

std::optional<TaskKind> TaskKindFromName(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kKindNames); ++i)
    if (name == kKindNames[i]) return static_cast<TaskKind>(i);
  return std::nullopt;
}

const char* TaskStateName(TaskState state) { return kStateNames[static_cast<int>(state)]; }

TaskStore::TaskStore(fs::path directory, TaskStoreOptions options)
    : directory_(std::move(directory)),
      options_(std::move(options)),
      random_(std::random_device{}()) {
  std::error_code error;
  fs::create_directories(directory_, error);
  if (error) throw TaskStoreError("cannot make " + PathText(directory_) + ": " + error.message());
  // Loading and the first prune run under the lock like every other change.
  std::lock_guard<std::mutex> lock(mutex_);
  Load();
  PruneLocked();
}

std::int64_t TaskStore::Now() const {
  // A clock given in the options replaces system time.
  if (options_.now) return options_.now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

fs::path TaskStore::FileOf(const std::string& id) const {
  // Hex keeps any id a valid file name, and apart from ids that differ in case only.
  return directory_ / (HexBytes(id) + kFileSuffix);
}

void TaskStore::Load() {
  std::error_code error;
  for (fs::directory_iterator it(directory_, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().extension() != kFileSuffix) continue;
    std::optional<TaskFile> file = ReadTaskFile(it->path());
    // A file whose name is not its own id's hex form is skipped and counted rather than indexed
    // twice.
    if (!file || FileOf(file->info.id) != it->path()) {
      ++passedOverFiles_;
      continue;
    }
    // A task found Running was cut off mid-print. It is marked interrupted and goes back into
    // waiting_.
    Entry entry{file->info, file->sequence, file->info.state == TaskState::Running};
    const std::string& id = entry.info.id;
    if (entry.info.state != TaskState::Finished) waiting_[entry.sequence] = id;
    // Only receipts that are unfinished or succeeded keep their UNP. A failed receipt's UNP may be
    // used again.
    if (entry.info.kind == TaskKind::Receipt && !entry.info.uniqueSaleNumber.empty() &&
        (entry.info.state != TaskState::Finished || entry.info.resultOk))
      sales_[entry.info.uniqueSaleNumber] = id;
    if (entry.sequence >= nextSequence_) nextSequence_ = entry.sequence + 1;
    tasks_.emplace(id, std::move(entry));
  }
  if (error) throw TaskStoreError("cannot read " + PathText(directory_) + ": " + error.message());
}

void TaskStore::Write(const std::string& id, const std::string& record, bool create) {
  const fs::path path = FileOf(id);
  // errno is cleared so SystemReason reports this write. The reason is taken before fclose can
  // change errno.
  errno = 0;
  std::FILE* file = create ? OpenForWriting(path) : OpenForAppending(path);
  if (file == nullptr)
    throw TaskStoreError("cannot write " + PathText(path) + ": " + SystemReason());
  const bool written = std::fwrite(record.data(), 1, record.size(), file) == record.size() &&
                       std::fflush(file) == 0 && (!options_.syncToDisk || SyncToDisk(file));
  const std::string reason = SystemReason();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) throw TaskStoreError("cannot write " + PathText(path) + ": " + reason);
  // After creating a file, the directory is synced so the new file's entry is also kept.
  if (create && options_.syncToDisk) SyncDirectory(directory_);
}

std::string TaskStore::MakeId() {
  std::string id;
  do {
    // Two 16-digit hex numbers give a 32-character id. It is drawn again on the rare clash with a
    // known task.
    id = HexNumber(random_(), 16) + HexNumber(random_(), 16);
  } while (tasks_.count(id) != 0);
  return id;
}

AddResult TaskStore::Add(NewTask task) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (task.id.empty()) task.id = MakeId();
  const std::uint64_t hash = RequestHash(task);
  if (const auto found = tasks_.find(task.id); found != tasks_.end()) {
    const bool same = found->second.info.requestHash == hash;
    // A repeated id returns the stored task. It is SameTask when the hash matches and Conflict
    // when the content differs.
    return {same ? AddOutcome::SameTask : AddOutcome::Conflict, found->second.info};
  }
  const bool sale = task.kind == TaskKind::Receipt && !task.uniqueSaleNumber.empty();
  if (sale) {
    // A receipt whose UNP is already held returns that task as SameSale, whatever its id.
    if (const auto printed = sales_.find(task.uniqueSaleNumber); printed != sales_.end())
      return {AddOutcome::SameSale, tasks_.at(printed->second).info};
  }
  Entry entry;
  entry.info.id = task.id;
  entry.info.printerId = task.printerId;
  entry.info.kind = task.kind;
  entry.info.requestHash = hash;
  entry.info.uniqueSaleNumber = task.uniqueSaleNumber;
  entry.info.enqueuedAt = Now();
  entry.sequence = nextSequence_;
  // The file is written before memory changes. A failed write throws with nextSequence_ and the
  // indexes untouched.
  Write(task.id, NewRecord(entry.info, entry.sequence, task.body), true);
  ++nextSequence_;
  waiting_[entry.sequence] = task.id;
  if (sale) sales_[task.uniqueSaleNumber] = task.id;
  const TaskInfo added = entry.info;
  tasks_.emplace(task.id, std::move(entry));
  // Add prunes at most once per hour of store time.
  if (added.enqueuedAt - lastPrune_ >= kPruneEveryMilliseconds) PruneLocked();
  return {AddOutcome::Added, added};
}

std::optional<TaskInfo> TaskStore::Find(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = tasks_.find(id);
  if (found == tasks_.end()) return std::nullopt;
  return found->second.info;
}

std::optional<std::string> TaskStore::Result(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = tasks_.find(id);
  if (found == tasks_.end() || found->second.info.state != TaskState::Finished) return std::nullopt;
  // The result lives only in the file, so it is read back on each request.
  std::optional<TaskFile> file = ReadTaskFile(FileOf(id));
  if (!file || file->info.state != TaskState::Finished) return std::nullopt;
  return std::move(file->result);
}

std::optional<TakenTask> TaskStore::TakeNext() {
  std::lock_guard<std::mutex> lock(mutex_);
  while (!waiting_.empty()) {
    const std::string id = waiting_.begin()->second;
    Entry& entry = tasks_.at(id);
    std::optional<TaskFile> file = ReadTaskFile(FileOf(id));
    // The task is dropped from the queue but kept in tasks_, so Find still sees it.
    if (!file) {  // gone from the disk since: it cannot be run
      waiting_.erase(waiting_.begin());
      continue;
    }
    TakenTask taken{entry.info, std::move(file->body), entry.interrupted};
    // An interrupted task is already Running on disk and gets no second S record. ReadLaterRecord
    // would stop at one.
    if (!entry.interrupted) {
      const std::int64_t now = Now();
      Write(id, StartRecord(now), false);
      entry.info.state = TaskState::Running;
      entry.info.startedAt = now;
      taken.info = entry.info;
    }
    // Cleared so PeekNext no longer reports the taken task as interrupted.
    entry.interrupted = false;
    waiting_.erase(waiting_.begin());
    return taken;
  }
  return std::nullopt;
}

std::optional<TaskInfo> TaskStore::PeekNext(bool& interrupted) const {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted = false;
  if (waiting_.empty()) return std::nullopt;
  const Entry& entry = tasks_.at(waiting_.begin()->second);
  interrupted = entry.interrupted;
  return entry.info;
}

void TaskStore::Finish(const std::string& id, const std::string& resultJson, bool ok) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = tasks_.find(id);
    // Only a running task is finished, so a second Finish for the same id does nothing.
    if (found == tasks_.end() || found->second.info.state != TaskState::Running) return;
    TaskInfo& info = found->second.info;
    const std::int64_t now = Now();
    Write(id, FinishRecord(now, ok, resultJson), false);
    info.state = TaskState::Finished;
    info.finishedAt = now;
    info.resultOk = ok;
    const auto sale = sales_.find(info.uniqueSaleNumber);
    // A failed receipt gives up its UNP, so a later Add with that number is accepted.
    if (!ok && sale != sales_.end() && sale->second == id) sales_.erase(sale);
  }
  // Waiters are woken after the lock is released.
  finished_.notify_all();
}

std::optional<TaskInfo> TaskStore::WaitUntilFinished(
    const std::string& id, std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto done = [&] {
    const auto found = tasks_.find(id);
    // Waiting also ends on StopWaiting or when the task is pruned. On a timeout the returned info
    // may still be unfinished.
    return stopping_ || found == tasks_.end() || found->second.info.state == TaskState::Finished;
  };
  if (timeout)
    finished_.wait_for(lock, *timeout, done);
  else
    finished_.wait(lock, done);
  const auto found = tasks_.find(id);
  if (found == tasks_.end()) return std::nullopt;
  return found->second.info;
}

void TaskStore::StopWaiting() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  finished_.notify_all();
}

std::size_t TaskStore::Prune() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t before = tasks_.size();
  PruneLocked();
  return before - tasks_.size();
}

void TaskStore::PruneLocked() {
  const std::int64_t now = Now();
  lastPrune_ = now;
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    const TaskInfo& info = it->second.info;
    std::error_code error;
    if (info.state == TaskState::Finished &&
        now - info.finishedAt > options_.keepFinishedMilliseconds &&
        (fs::remove(FileOf(info.id), error) || !error)) {
      const auto sale = sales_.find(info.uniqueSaleNumber);
      if (sale != sales_.end() && sale->second == info.id) sales_.erase(sale);
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t TaskStore::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size();
}

std::size_t TaskStore::passedOverFiles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return passedOverFiles_;
}

}  // namespace kestrell::http
