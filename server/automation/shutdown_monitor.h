// Ends the server some time after its last object or lock is released: the lock
// count falling to 0 starts the wait, and any activity during the wait restarts it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tallerin {

constexpr std::chrono::milliseconds kServerIdleTime{50000};

class ShutdownMonitor {
 public:
  // `onIdle` runs once, on the monitor's thread, when the server has been idle long enough.
  ShutdownMonitor(std::chrono::milliseconds idleTime, std::function<void()> onIdle)
      : idleTime_(idleTime), onIdle_(std::move(onIdle)) {}
  ~ShutdownMonitor();

  // False when the thread cannot be started: the server then never ends by itself.
  bool Start();
  // One per live object and per client lock on the class factory.
  void Lock() { ++lockCount_; }
  void Unlock();
  long LockCount() const { return lockCount_.load(); }

 private:
  void Run();
  bool WaitForSignal(std::unique_lock<std::mutex>& hold, bool limited);

  const std::chrono::milliseconds idleTime_;
  const std::function<void()> onIdle_;
  std::atomic<long> lockCount_{0};
  std::atomic<bool> activity_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;  // an automatic-reset event
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tallerin
