// Posts a message to the main window when an entry of the watched directory
// changes, so that a sale is printed at once instead of at the next tick.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

namespace kestrell {

class DirectoryChangeNotifier {
 public:
  DirectoryChangeNotifier();
  ~DirectoryChangeNotifier();
  DirectoryChangeNotifier(const DirectoryChangeNotifier&) = delete;
  DirectoryChangeNotifier& operator=(const DirectoryChangeNotifier&) = delete;

  // Watches `directory` (replacing any directory watched before); false when it
  // cannot be watched, and the timer alone drives the passes.
  bool Start(const std::wstring& directory, HWND window, UINT message);
  void Stop();
  // The window took the posted message; the next change posts again.
  void Acknowledge() { posted_ = false; }
  const std::wstring& directory() const { return directory_; }

 private:
  void Run(HANDLE directory, HWND window, UINT message);

  HANDLE stop_;
  std::thread thread_;
  std::wstring directory_;
  std::atomic<bool> posted_{false};
};

}  // namespace kestrell
