// The few file-system calls that differ between Windows and POSIX.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/core/platform.h"

namespace kestrell {

// Paths and code page 1251 text: settings and messages are code page 1251, file
// names are whatever the system uses.
std::filesystem::path PathFromText(const std::string& cp1251);
std::string TextFromPath(const std::filesystem::path& path);

std::FILE* OpenForWriting(const std::filesystem::path& path);
std::FILE* OpenForAppending(const std::filesystem::path& path);
// Pushes the file's data from the system's cache to the disk.
bool SyncToDisk(std::FILE* file);
// Appends `bytes` to the file (made, with its directories, when missing) and pushes
// them to the disk: 0, or the system's error number.
int AppendDurably(const std::filesystem::path& path, std::string_view bytes);
// The system's words for an error number (for 0: those of an input/output error), in
// code page 1251.
std::string SystemErrorText(int error);
// Makes a rename inside the directory durable; the rename itself is atomic.
void SyncDirectory(const std::filesystem::path& directory);
LockOutcome LockFileExclusively(const std::filesystem::path& path, std::unique_ptr<HeldLock>& lock);

}  // namespace kestrell
