#include <io.h>  // _commit, from the C runtime
#include <windows.h>

#include "bridge/core/file_system.h"
#include "bridge/core/platform.h"
#include "common/wide_text_win32.h"

namespace kestrell {

namespace fs = std::filesystem;

// Windows file names are UTF-16.
fs::path PathFromText(const std::string& cp1251) {
  return fs::path(tallerin::WideFromCp1251(cp1251));
}

std::string TextFromPath(const fs::path& path) { return tallerin::Cp1251FromWide(path.native()); }

std::FILE* OpenForWriting(const fs::path& path) { return _wfopen(path.c_str(), L"wb"); }

std::FILE* OpenForAppending(const fs::path& path) { return _wfopen(path.c_str(), L"ab"); }

bool SyncToDisk(std::FILE* file) { return _commit(_fileno(file)) == 0; }

// A rename on Windows is durable once it returns.
void SyncDirectory(const fs::path&) {}

namespace {

class HandleHeld : public HeldLock {
 public:
  explicit HandleHeld(HANDLE handle) : handle_(handle) {}
  ~HandleHeld() override { CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

}  // namespace

// A file opened without sharing: the system closes it when the process ends.
LockOutcome LockFileExclusively(const fs::path& path, std::unique_ptr<HeldLock>& lock) {
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION
               ? LockOutcome::HeldByOther
               : LockOutcome::Unavailable;
  }
  lock = std::make_unique<HandleHeld>(handle);
  return LockOutcome::Held;
}

}  // namespace kestrell
