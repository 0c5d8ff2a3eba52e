// Wakes kestrell-cli as soon as a file arrives in or changes in the watched
// directory, so that a sale does not wait for the polling interval.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

namespace kestrell::cli {

class DirectoryWatch {
 public:
  virtual ~DirectoryWatch() = default;
  // Sleeps until an entry of the directory changes, `milliseconds` pass, or a
  // signal arrives. True when the directory changed.
  virtual bool Wait(int milliseconds) = 0;
  // Names of the files renamed into the directory or closed by their writer since
  // the last call: complete as they stand.
  virtual std::vector<std::filesystem::path> TakeSettledFiles() = 0;
};

// None when the system cannot watch the directory (it does not exist yet, ...):
// the polling interval alone drives the passes then.
std::unique_ptr<DirectoryWatch> WatchDirectory(const std::filesystem::path& directory);

}  // namespace kestrell::cli
