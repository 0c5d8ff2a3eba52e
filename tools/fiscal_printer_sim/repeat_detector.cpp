/*
 * Remembers the last request that ran and the reply it gave, so that Session can hand out that
 * same reply again when the identical request comes back soon after the reply went out.
 */
#include "tools/fiscal_printer_sim/repeat_detector.h"

namespace tallerin::simulator {

bool RepeatDetector::IsQuery(unsigned char command) {
  switch (command) {
    case 0x3E:
    case 0x3F:
    case 0x4A:
    case 0x4C:
    case 0x5A:
    case 0x63:
    case 0x67:
    case 0x80:
      return true;
    default:
      return false;
  }
}

const Reply* RepeatDetector::Repeated(const Request& request, long long nowMs) const {
  const bool same = haveLast_ && request.seq == lastRequest_.seq &&
                    request.cmd == lastRequest_.cmd && request.data == lastRequest_.data;
  // Queries are never replayed. The window counts from Answered(), not from Ran(): answered at
  // 1000 ms, a repeat at 2999 gets the stored reply, and one at 3000 runs again.
  if (!same || IsQuery(request.cmd) || nowMs - lastAnswerMs_ >= kWindowMs) return nullptr;
  return &lastReply_;
}

void RepeatDetector::Ran(const Request& request, const Reply& reply) {
  lastRequest_ = request;
  lastReply_ = reply;
  haveLast_ = true;
}

}  // namespace tallerin::simulator
