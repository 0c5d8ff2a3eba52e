// The server's settings in the registry.
#include <windows.h>

#include <cstdlib>

#include "server/link/server_settings.h"

namespace tallerin {
namespace {

// The raw data of a value of the settings key; false when it is missing.
bool ReadValue(const char* name, DWORD expectedType, std::string& data) {
  // The whole value is read in two queries: the first gives only its type and size, the second its
  // data, and the key is closed on every path once opened.
  HKEY key = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kServerSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  DWORD type = 0, size = 0;
  bool ok = ::RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            type == expectedType;
  if (ok) {
    // Two zero bytes past the reported size keep the text terminated even when the stored data
    // lacks its own terminator; the second query is still told only `size`, so it cannot fill
    // them.
    data.assign(size + 2, '\0');
    ok = ::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size) ==
         ERROR_SUCCESS;
    // On failure the data is emptied, so a caller never sees part of a value.
    data.resize(ok ? size : 0);
  }
  ::RegCloseKey(key);
  return ok;
}

}  // namespace

std::vector<std::string> ReadNetworkPrinterNames() {
  std::vector<std::string> names;
  std::string data;
  if (!ReadValue(kNetworkPrintersValue, REG_MULTI_SZ, data)) return names;
  std::size_t start = 0;
  // REG_MULTI_SZ holds zero-terminated strings back to back, ended by an empty one: "a\0b\0\0"
  // gives start 0 and "a", start 2 and "b", then an empty name at 4 that ends the loop.
  while (start < data.size()) {
    const std::size_t end = data.find('\0', start);
    const std::string name =
        data.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (name.empty()) break;  // the empty string ends the list
    names.push_back(name);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return names;
}

std::string WireTraceFileSetting() {
  if (const char* file = std::getenv(kWireTraceVariable)) {
    if (*file != '\0') return file;
  }
  std::string data;
  // An expandable string is accepted as well, but its variables are taken as written, not
  // expanded.
  if (!ReadValue(kWireTraceValue, REG_SZ, data) && !ReadValue(kWireTraceValue, REG_EXPAND_SZ, data))
    return std::string();
  // Cuts at the first zero byte, dropping the stored terminator and the padding added by
  // ReadValue.
  return std::string(data.c_str());
}

}  // namespace tallerin
