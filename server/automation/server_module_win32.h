// What the whole server process shares: the device list, the lock count with its
// shutdown monitor, the version text and the type information of IMorvel.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <memory>
#include <string>

#include "server/link/device_list.h"
#include "server/automation/shutdown_monitor.h"

namespace tallerin {

struct ServerModule {
  std::unique_ptr<SerialPortSource> portSource;
  std::unique_ptr<DeviceList> devices;
  std::unique_ptr<ShutdownMonitor> monitor;
  std::string version;  // FileVersion + PrivateBuild, code page 1251
  ITypeInfo* morvelTypeInfo = nullptr;
  DWORD mainThreadId = 0;

  void Lock() {
    if (monitor) monitor->Lock();
  }
  void Unlock() {
    if (monitor) monitor->Unlock();
  }
};

ServerModule& Server();

// The class factory of Morvel (one per process, not counted in the lock count).
IClassFactory* MorvelClassFactory();

// One line on the debugger output for an interface request.
void TraceInterfaceRequest(const char* className, REFIID riid, bool granted);

// The module's own file name (at most MAX_PATH - 1 characters).
std::wstring ModulePath();

}  // namespace tallerin
