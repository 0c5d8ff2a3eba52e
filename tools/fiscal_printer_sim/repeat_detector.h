// A request repeated soon after it was answered (the client missed the reply)
// gets the same reply again without being run twice. A query is always run
// afresh: it changes nothing and its answer may have changed.
#pragma once

#include "tools/fiscal_printer_sim/frame.h"
#include "tools/fiscal_printer_sim/printer.h"

namespace tallerin::simulator {

class RepeatDetector {
 public:
  // How long after the last answer a repeat is taken as one.
  static constexpr long long kWindowMs = 2000;

  // The reply to give again when `request` repeats the last one run, within the
  // window from its last answer; null otherwise.
  const Reply* Repeated(const Request& request, long long nowMs) const;
  // `request` was run and gave `reply`.
  void Ran(const Request& request, const Reply& reply);
  // A reply went out at `nowMs`.
  void Answered(long long nowMs) { lastAnswerMs_ = nowMs; }

  static bool IsQuery(unsigned char command);

 private:
  Request lastRequest_;
  Reply lastReply_;
  long long lastAnswerMs_ = 0;
  bool haveLast_ = false;
};

}  // namespace tallerin::simulator
