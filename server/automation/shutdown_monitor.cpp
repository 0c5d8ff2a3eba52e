/*
 * Counts locks and, on a thread of its own, waits for the count to fall to zero and then stay
 * quiet for the idle time before calling onIdle_ once. Unlock wakes the thread through signalled_
 * under mutex_, which acts as an auto-reset event, and the destructor sets stopping_ and joins the
 * thread. Lock sends no signal, so a lock taken during the idle wait is seen only when the wait
 * runs out; the thread then goes back to waiting for the next fall to zero.
 */
#include "server/automation/shutdown_monitor.h"

namespace tallerin {

ShutdownMonitor::~ShutdownMonitor() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool ShutdownMonitor::Start() {
  try {
    thread_ = std::thread([this] { Run(); });
    return true;
  } catch (...) {
    return false;
  }
}

void ShutdownMonitor::Unlock() {
  if (--lockCount_ == 0) {
    activity_ = true;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      signalled_ = true;
    }
    changed_.notify_all();
  }
}

// Waits for the event (without limit, or for the idle time); true when it came.
bool ShutdownMonitor::WaitForSignal(std::unique_lock<std::mutex>& hold, bool limited) {
  const auto ready = [this] { return signalled_ || stopping_; };
  const bool came =
      limited ? changed_.wait_for(hold, idleTime_, ready) : (changed_.wait(hold, ready), true);
  if (came && signalled_) {
    signalled_ = false;
    return true;
  }
  return false;
}

void ShutdownMonitor::Run() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    WaitForSignal(hold, false);
    do {
      if (stopping_) return;
      activity_ = false;
    } while (WaitForSignal(hold, true));
    if (stopping_) return;
    if (activity_ || lockCount_ != 0) continue;
    hold.unlock();
    onIdle_();
    return;
  }
}

}  // namespace tallerin
