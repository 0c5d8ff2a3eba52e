// The HTTP door's tasks as an intake of the bridge's printing queue: takes the
// oldest task from the TaskStore, reads its body into command steps (with the
// bridge's operator, password and UNP settings), prints it through the receipt
// engine with a journal of its own (kestrell/tasks.journal, the task's id in
// place of a file name), and finishes the task with its result JSON. A task cut
// off by a crash or a printer fault is finished from the journal, never printed twice.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/core/bridge.h"
#include "bridge/core/receipt_engine.h"
#include "bridge/core/task_queue.h"
#include "bridge/http/bridge_facts.h"
#include "bridge/http/task_steps.h"
#include "bridge/http/task_store.h"

namespace kestrell::http {

inline constexpr const char* kTaskJournalFileName = "tasks.journal";
inline constexpr const char* kTaskDirectory = "tasks";

// A job's steps from the command texts of a task (code page 1251).
std::vector<ReceiptStep> StepsOfCommands(const std::vector<std::string>& commands);

class TaskIntake : public TaskQueue {
 public:
  // nowMs: milliseconds since 1970, the clock of the store's times.
  TaskIntake(Bridge& bridge, TaskStore& store, BridgeFacts& facts, FileOps& files, Clock& clock,
             std::function<std::int64_t()> nowMs);

  void PrinterKnown() override;
  bool HoldsUnfinished() override;
  std::optional<std::int64_t> OldestWaitingAgeMs() override;
  bool PrintNext() override;

 private:
  ReceiptEngine& Engine();
  // The task's job; its result (not ok) instead when it cannot be printed at all.
  std::optional<std::string> PrepareJob(const TakenTask& task,
                                        const std::optional<JournalRecord>& journaled,
                                        PrintJob& job, std::optional<ReceiptOrder>& order);
  std::string ResultOf(const TakenTask& task, const std::optional<ReceiptOrder>& order,
                       const PrintJob& job, const PrintOutcome& outcome);
  void ReadPrinterClock();

  Bridge& bridge_;
  TaskStore& store_;
  BridgeFacts& facts_;
  FileOps& files_;
  Clock& clock_;
  std::function<std::int64_t()> nowMs_;
  std::unique_ptr<ReceiptJournal> journal_;
  std::unique_ptr<ReceiptEngine> engine_;
  std::optional<TakenTask> current_;  // taken from the store, not finished yet
  bool factsRead_ = false;
  bool journalMayHoldTask_ = true;  // until a look found the task journal empty
};

}  // namespace kestrell::http
