// Receipts and commands that come to the bridge other than as sales files (the
// HTTP door's tasks). The polling pass prints them in the one queue of the
// printer, one at a time, in the order of arrival with the sales files.
#pragma once

#include <cstdint>
#include <optional>

namespace kestrell {

class TaskQueue {
 public:
  virtual ~TaskQueue() = default;
  // The printer answered the start-up steps; called on the printing thread before
  // each pass that may print.
  virtual void PrinterKnown() = 0;
  // One of its tasks was begun and not finished (journaled, or left running by an
  // earlier run): it goes before anything else.
  virtual bool HoldsUnfinished() = 0;
  // How long ago, in milliseconds, the oldest waiting task arrived; nothing when none waits.
  virtual std::optional<std::int64_t> OldestWaitingAgeMs() = 0;
  // Prints the unfinished task, else the oldest; true when the printer was asked
  // and answered. Throws PrinterNotReadyError (the task waits for the printer) and
  // JournalError.
  virtual bool PrintNext() = 0;
};

}  // namespace kestrell
