/*
 * Watches one directory on a worker thread with overlapped ReadDirectoryChangesW, waiting on
 * either the read's event or the manual-reset stop_ event. After each batch of changes the worker
 * records which files were renamed in and posts one message to the window; no further message is
 * posted until the window calls Acknowledge. settled_ is shared between the worker (NoteSettled)
 * and the window thread (Acknowledge) under settledLock_. Start always stops any earlier worker
 * first, and the directory handle it opens belongs to the worker, which closes it.
 */
#include "bridge/windows/directory_watch_win32.h"

#include <algorithm>
#include <utility>

namespace kestrell {

DirectoryChangeNotifier::DirectoryChangeNotifier()
    : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

DirectoryChangeNotifier::~DirectoryChangeNotifier() {
  Stop();
  if (stop_ != nullptr) CloseHandle(stop_);
}

bool DirectoryChangeNotifier::Start(const std::wstring& directory, HWND window, UINT message) {
  // Only one worker may run: the earlier one is signalled, joined and has closed its handle before
  // a new directory is opened.
  Stop();
  if (stop_ == nullptr) return false;
  const HANDLE handle =
      CreateFileW(directory.c_str(), FILE_LIST_DIRECTORY,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory; FILE_FLAG_OVERLAPPED
  // lets the worker wait on the read and on stop_ together.
  if (handle == INVALID_HANDLE_VALUE) return false;
  directory_ = directory;
  // Stop left the event signalled; without this reset the new worker would leave at its first
  // wait.
  ResetEvent(stop_);
  posted_ = false;
  thread_ = std::thread([this, handle, window, message] { Run(handle, window, message); });
  return true;
}

std::vector<std::wstring> DirectoryChangeNotifier::Acknowledge() {
  // Cleared before the names are taken, so a change noted from here on posts a new message.
  posted_ = false;
  std::lock_guard<std::mutex> hold(settledLock_);
  return std::exchange(settled_, {});
}

void DirectoryChangeNotifier::NoteSettled(const char* changes, DWORD bytes) {
  std::lock_guard<std::mutex> hold(settledLock_);
  // A byte count of zero, as when changes overflow the buffer, notes nothing; the chain is walked
  // by NextEntryOffset until it is zero.
  for (DWORD at = 0; bytes >= sizeof(FILE_NOTIFY_INFORMATION) && at < bytes;) {
    const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(changes + at);
    // FileNameLength counts bytes and the name has no terminating null.
    const std::wstring name(change->FileName, change->FileNameLength / sizeof(wchar_t));
    // A name changed again after being renamed in is dropped, so only its latest action counts.
    settled_.erase(std::remove(settled_.begin(), settled_.end(), name), settled_.end());
    // A file renamed in is complete; one added or changed may still be written.
    if (change->Action == FILE_ACTION_RENAMED_NEW_NAME) settled_.push_back(name);
    if (change->NextEntryOffset == 0) break;
    at += change->NextEntryOffset;
  }
}

void DirectoryChangeNotifier::Stop() {
  if (!thread_.joinable()) return;
  SetEvent(stop_);
  thread_.join();
  directory_.clear();
}

void DirectoryChangeNotifier::Run(HANDLE directory, HWND window, UINT message) {
  OVERLAPPED overlapped = {};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  alignas(DWORD) char changes[4096];
  const DWORD filter =
      FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
  while (overlapped.hEvent != nullptr) {
    ResetEvent(overlapped.hEvent);
    if (!ReadDirectoryChangesW(directory, changes, sizeof changes, FALSE, filter, nullptr,
                               &overlapped, nullptr)) {
      break;
    }
    const HANDLE waits[] = {overlapped.hEvent, stop_};
    // Stop or a failed wait: the pending read is cancelled and waited for, because the system
    // writes into changes and overlapped, which live on this stack.
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIo(directory);
      DWORD ignored = 0;
      GetOverlappedResult(directory, &overlapped, &ignored, TRUE);
      break;
    }
    DWORD bytes = 0;
    GetOverlappedResult(directory, &overlapped, &bytes, FALSE);
    NoteSettled(changes, bytes);
    // One message at a time: a pass looks at the whole directory anyway.
    if (!posted_.exchange(true)) PostMessageW(window, message, 0, 0);
  }
  // The directory handle came from Start and is closed only here.
  if (overlapped.hEvent != nullptr) CloseHandle(overlapped.hEvent);
  CloseHandle(directory);
}

}  // namespace kestrell
