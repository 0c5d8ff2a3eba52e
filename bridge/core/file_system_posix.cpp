/*
 * The POSIX side of the file-system calls. Paths are converted between code page 1251 and UTF-8,
 * files are opened with stdio in binary mode, and fsync pushes data to the disk. The exclusive
 * lock uses flock on a descriptor that a FlockHeld owns; destroying the FlockHeld closes the
 * descriptor and so releases the lock.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "bridge/core/file_system.h"
#include "bridge/core/platform.h"
#include "common/text_codec.h"

namespace kestrell {

namespace fs = std::filesystem;

// Linux file names are UTF-8.
fs::path PathFromText(const std::string& cp1251) {
  return fs::path(tallerin::Utf8FromCp1251(cp1251));
}

std::string TextFromPath(const fs::path& path) { return tallerin::Cp1251FromUtf8(path.string()); }

std::FILE* OpenForWriting(const fs::path& path) { return std::fopen(path.c_str(), "wb"); }

std::FILE* OpenForAppending(const fs::path& path) { return std::fopen(path.c_str(), "ab"); }

// fsync reaches only the data stdio has already handed to the system, so callers flush first, as
// AppendDurably does.
bool SyncToDisk(std::FILE* file) { return fsync(fileno(file)) == 0; }

namespace {

class FlockHeld : public HeldLock {
 public:
  explicit FlockHeld(int descriptor) : descriptor_(descriptor) {}
  ~FlockHeld() override { close(descriptor_); }

 private:
  int descriptor_;
};

}  // namespace

// flock: the system drops the lock with the descriptor, so a killed process holds nothing.
LockOutcome LockFileExclusively(const fs::path& path, std::unique_ptr<HeldLock>& lock) {
  const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor < 0) return LockOutcome::Unavailable;
  // LOCK_NB makes a second process fail at once instead of waiting. EWOULDBLOCK means another
  // process holds the lock; any other error counts as Unavailable.
  if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    close(descriptor);
    return busy ? LockOutcome::HeldByOther : LockOutcome::Unavailable;
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  // The file is truncated first so a shorter process number leaves no old digits behind. A failed
  // write is ignored, and the empty body only consumes write's result.
  if (ftruncate(descriptor, 0) == 0 && write(descriptor, pid.data(), pid.size()) < 0) {
    // The process number is only for people looking at the file.
  }
  // The descriptor stays open inside FlockHeld, because closing it would drop the lock.
  lock = std::make_unique<FlockHeld>(descriptor);
  return LockOutcome::Held;
}

void SyncDirectory(const fs::path& directory) {
  // A bare file name has an empty parent path, so the current directory is synced; if open fails,
  // nothing is done.
  const int descriptor = open(directory.empty() ? "." : directory.c_str(), O_RDONLY);
  if (descriptor >= 0) {
    fsync(descriptor);
    close(descriptor);
  }
}

}  // namespace kestrell
