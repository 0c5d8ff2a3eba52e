// The few file-system calls that differ between Windows and POSIX.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform.h"

namespace kestrell {

std::FILE* OpenForWriting(const std::filesystem::path& path);
std::FILE* OpenForAppending(const std::filesystem::path& path);
// Pushes the file's data from the system's cache to the disk.
bool SyncToDisk(std::FILE* file);
// Makes a rename inside the directory durable; the rename itself is atomic.
void SyncDirectory(const std::filesystem::path& directory);
LockOutcome LockFileExclusively(const std::filesystem::path& path, std::unique_ptr<HeldLock>& lock);

}  // namespace kestrell
