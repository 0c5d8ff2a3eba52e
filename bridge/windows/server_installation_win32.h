// The installation check's view of the system: the server's object, its program
// file beside ours, and starting a process.
#pragma once

#include <filesystem>
#include <string>

#include "bridge/core/server_check.h"

namespace kestrell {

inline constexpr const wchar_t* kServerProgId = L"Tallerin.Morvel";

// The directory of the running program file.
std::filesystem::path ProgramDirectory();

// Starts a new process from the command line alone (no separate program name),
// without inheriting handles, with normal priority, our environment and current
// directory, and waits up to `timeoutMs` for its end. A process still running then
// is left to run.
ProgramRun RunProgram(const std::string& commandLine, int timeoutMs);

class Win32ServerInstallation : public ServerInstallation {
 public:
  bool CanCreateObject() override;
  std::string ServerProgramPath() override;
  bool ProgramExists(const std::string& path) override;
  ProgramRun RunProgram(const std::string& commandLine, int timeoutMs) override;
};

}  // namespace kestrell
