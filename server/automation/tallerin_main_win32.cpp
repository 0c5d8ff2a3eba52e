// Tallerin.exe: the out-of-process automation server. Registers or unregisters
// itself with a switch; otherwise scans the serial ports for printers, serves
// Morvel objects and ends 50 seconds after the last one is released.
#include <windows.h>
#include <oleauto.h>

#include <clocale>
#include <string>

#include "server/automation/registration_win32.h"
#include "server/automation/server_command_line.h"
#include "server/automation/server_module_win32.h"
#include "server/link/server_settings.h"
#include "tallerin.h"
#include "server/link/wire_trace.h"

namespace tallerin {

ServerModule& Server() {
  static ServerModule module;
  return module;
}

std::wstring ModulePath() {
  wchar_t path[MAX_PATH] = {};
  // Passing MAX_PATH - 1 keeps the last array element zero; the returned count (0 on failure,
  // which gives an empty string) sets the string's length.
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH - 1);
  return std::wstring(path, length);
}

namespace {

template <typename Function>
Function ProcAddress(HMODULE library, const char* name) {
  // GetProcAddress returns FARPROC, so the cast goes through void* to reach the wanted function
  // pointer type; a missing export gives null.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
}

using GetSizeA = DWORD(WINAPI*)(LPCSTR, LPDWORD);
using GetInfoA = BOOL(WINAPI*)(LPCSTR, DWORD, DWORD, LPVOID);
using QueryValueA = BOOL(WINAPI*)(LPCVOID, LPCSTR, LPVOID*, PUINT);

// "FileVersion" and "PrivateBuild" of our own file joined; empty when either is missing.
std::string ReadVersionText() {
  // Each function pointer is checked before use, and once the library is loaded it is freed
  // whatever the outcome.
  HMODULE library = ::LoadLibraryA("version.dll");
  if (library == nullptr) return std::string();
  auto getSize = ProcAddress<GetSizeA>(library, "GetFileVersionInfoSizeA");
  auto getInfo = ProcAddress<GetInfoA>(library, "GetFileVersionInfoA");
  auto queryValue = ProcAddress<QueryValueA>(library, "VerQueryValueA");
  std::string text;
  char path[MAX_PATH] = {};
  if (getSize && getInfo && queryValue && ::GetModuleFileNameA(nullptr, path, MAX_PATH - 1) != 0) {
    DWORD handle = 0;
    const DWORD size = getSize(path, &handle);
    std::string block(size, '\0');
    if (size != 0 && getInfo(path, 0, size, &block[0])) {
      std::string values[2];
      bool found[2] = {};
      const char* names[2] = {"\\StringFileInfo\\040204b0\\FileVersion",
                              "\\StringFileInfo\\040204b0\\PrivateBuild"};
      for (int i = 0; i < 2; ++i) {
        char* value = nullptr;
        UINT length = 0;
        found[i] = queryValue(block.data(), names[i], reinterpret_cast<LPVOID*>(&value), &length);
        // The value points into block, so it is copied into a std::string here, while block is
        // still alive.
        if (found[i] && value != nullptr) values[i] = value;
      }
      if (found[0] && found[1]) text = values[0] + values[1];
    }
  }
  ::FreeLibrary(library);
  return text;
}

void LoadMorvelTypeInfo() {
  ITypeLib* library = nullptr;
  // The type library is read from this executable itself, without registering it; on failure
  // morvelTypeInfo stays null.
  if (FAILED(::LoadTypeLibEx(ModulePath().c_str(), REGKIND_NONE, &library))) return;
  library->GetTypeInfoOfGuid(IID_IMorvel, &Server().morvelTypeInfo);
  library->Release();
}

int RunServer() {
  ServerModule& server = Server();
  const std::string traceFile = WireTraceFileSetting();
  if (!traceFile.empty()) WireTrace::SetForProcess(WireTrace::Open(traceFile));
  server.portSource = MakePlatformPortSource();
  server.devices = std::make_unique<DeviceList>(*server.portSource);
  // The scan finishes before the class object is registered, so the first client finds the list
  // filled; the count becomes the process exit code.
  const int found = int(server.devices->Rescan());
  server.version = ReadVersionText();
  LoadMorvelTypeInfo();

  const DWORD mainThread = server.mainThreadId;
  // The thread id is captured by value; WM_QUIT posted from the monitor's thread ends the
  // GetMessageW loop on the main thread.
  server.monitor = std::make_unique<ShutdownMonitor>(
      kServerIdleTime, [mainThread] { ::PostThreadMessageW(mainThread, WM_QUIT, 0, 0); });
  // Without a monitor, Server().Lock and Unlock do nothing, so the process stays until its message
  // loop ends some other way.
  if (!server.monitor->Start()) server.monitor.reset();

  DWORD cookie = 0;
  // REGCLS_MULTIPLEUSE lets one registered factory serve every client; if registration fails, the
  // loop is skipped and the process tears down at once.
  const HRESULT hr = ::CoRegisterClassObject(CLSID_Morvel, MorvelClassFactory(),
                                             CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  if (SUCCEEDED(hr)) {
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
    ::CoRevokeClassObject(cookie);
    ::Sleep(1000);
  }
  // Destroying the monitor stops and joins its thread, so no WM_QUIT can be posted after this
  // point.
  server.monitor.reset();
  if (server.morvelTypeInfo) server.morvelTypeInfo->Release();
  server.morvelTypeInfo = nullptr;
  server.devices.reset();  // closes every port
  return found;
}

}  // namespace
}  // namespace tallerin

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  using namespace tallerin;
  const std::string commandLine = ::GetCommandLineA();
  std::setlocale(LC_ALL, "Bulgarian_Bulgaria.1251");
  ::CoInitialize(nullptr);
  Server().mainThreadId = ::GetCurrentThreadId();
  // Make sure the thread has a message queue before the monitor may post to it.
  MSG peek;
  ::PeekMessageW(&peek, nullptr, WM_USER, WM_USER, PM_NOREMOVE);

  int exitCode = 0;
  // No recognised switch runs the server, whose exit code is the number of printers found.
  switch (FindServerSwitch(commandLine)) {
    case ServerSwitch::kRegister:
      exitCode = int(RegisterServer());
      break;
    case ServerSwitch::kUnregister:
      exitCode = int(UnregisterServer());
      break;
    case ServerSwitch::kNone:
      exitCode = RunServer();
      break;
  }
  ::CoUninitialize();
  return exitCode;
}
