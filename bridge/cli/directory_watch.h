// Wakes kestrell-cli as soon as a file arrives in or changes in the watched
// directory, so that a sale does not wait for the polling interval.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

namespace kestrell::cli {

// Wakes a waiting pass at once from any thread: a task of the HTTP door has come.
class WakeUp {
 public:
  virtual ~WakeUp() = default;
  virtual void Signal() = 0;
  // Sleeps until signalled, `milliseconds` pass, or a signal arrives; true when
  // signalled (the signal is taken).
  virtual bool Wait(int milliseconds) = 0;
  // What a directory watch waits on besides its own changes.
  virtual int descriptor() const = 0;
};

// None when the system has none to give.
std::unique_ptr<WakeUp> MakeWakeUp();

class DirectoryWatch {
 public:
  virtual ~DirectoryWatch() = default;
  // Sleeps until an entry of the directory changes, `milliseconds` pass, the
  // wake-up is signalled or a signal arrives. True when the directory changed.
  virtual bool Wait(int milliseconds) = 0;
  // Names of the files renamed into the directory or closed by their writer since
  // the last call: complete as they stand.
  virtual std::vector<std::filesystem::path> TakeSettledFiles() = 0;
};

// None when the system cannot watch the directory (it does not exist yet, ...):
// the polling interval alone drives the passes then.
// The watch's Wait also ends when `wake` (none: nothing) is signalled.
std::unique_ptr<DirectoryWatch> WatchDirectory(const std::filesystem::path& directory,
                                               WakeUp* wake);

}  // namespace kestrell::cli
