// Posts a message to the main window when an entry of the watched directory
// changes, so that a sale is printed at once instead of at the next tick.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
  // The window took the posted message; the next change posts again. Returns the
  // names of the files renamed into the directory since the last call: complete as
  // they stand.
  std::vector<std::wstring> Acknowledge();
  const std::wstring& directory() const { return directory_; }

 private:
  void Run(HANDLE directory, HWND window, UINT message);
  void NoteSettled(const char* changes, DWORD bytes);

  HANDLE stop_;
  std::thread thread_;
  std::wstring directory_;
  std::atomic<bool> posted_{false};
  std::mutex settledLock_;
  std::vector<std::wstring> settled_;
};

}  // namespace kestrell
