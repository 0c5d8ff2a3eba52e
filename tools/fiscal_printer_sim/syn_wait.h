// How the printer keeps a client waiting while it works: a SYN at once, then one
// about every 60 ms until the work is done. The clock is the caller's, so the
// timing can be followed without waiting.
#pragma once

#include <algorithm>

namespace tallerin::simulator {

class SynWait {
 public:
  static constexpr int kIntervalMs = 60;

  SynWait(long long startMs, int workMs) : endMs_(startMs + std::max(workMs, 0)) {}

  // True once the work is done: no more SYN.
  bool Over(long long nowMs) const { return nowMs >= endMs_; }
  // The pause after a SYN sent at `nowMs`: the interval, or what is left of the work.
  int PauseMs(long long nowMs) const {
    return static_cast<int>(std::clamp<long long>(endMs_ - nowMs, 0, kIntervalMs));
  }

 private:
  long long endMs_;
};

}  // namespace tallerin::simulator
