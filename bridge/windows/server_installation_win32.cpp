/*
 * Locates the program's directory and runs an external program with a time limit.
 * Win32ServerInstallation answers its questions through these helpers: whether the server object
 * can be created, where the server program lies, whether that file exists, and how running it
 * turned out. Every path and command line crosses this boundary in code page 1251.
 */
#include "bridge/windows/server_installation_win32.h"

#include <windows.h>

#include <vector>

#include "bridge/windows/dispatch_printer_win32.h"
#include "bridge/windows/ui_win32.h"

namespace kestrell {

// GetModuleFileNameW returns the full buffer size when it truncates, so a length below the size
// means the whole path fitted. Otherwise the buffer doubles, from MAX_PATH to twice that and so
// on, and the call is repeated.
std::filesystem::path ProgramDirectory() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length < buffer.size()) {
      return std::filesystem::path(std::wstring(buffer.data(), length)).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

// When the process cannot start, the run is returned as default-constructed. A process still
// running after timeoutMs is reported as TimedOut and left running. A failed wait or a failed
// exit-code read is reported as TimedOut too. A negative timeout becomes a very large DWORD.
ProgramRun RunProgram(const std::string& commandLine, int timeoutMs) {
  std::wstring line = WideFromCp1251(commandLine);
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(L'\0');  // CreateProcessW may write into its command line
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  ProgramRun run;
  if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                      nullptr, nullptr, &startup, &process)) {
    return run;
  }
  CloseHandle(process.hThread);
  DWORD exitCode = 0;
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(process.hProcess, &exitCode)) {
    run.outcome = ProgramRun::Outcome::Exited;
    run.exitCode = exitCode;
  } else {
    run.outcome = ProgramRun::Outcome::TimedOut;
  }
  CloseHandle(process.hProcess);
  return run;
}

bool Win32ServerInstallation::CanCreateObject() {
  return DispatchPrinter::CanCreate(kServerProgId);
}

std::string Win32ServerInstallation::ServerProgramPath() {
  return Cp1251FromWide((ProgramDirectory() / kServerProgramName).wstring());
}

bool Win32ServerInstallation::ProgramExists(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WideFromCp1251(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The qualified name calls the free function above rather than this member itself.
ProgramRun Win32ServerInstallation::RunProgram(const std::string& commandLine, int timeoutMs) {
  return kestrell::RunProgram(commandLine, timeoutMs);
}

}  // namespace kestrell
