#include "server/automation/registration_win32.h"

#include <oleauto.h>

#include <string>

#include "server/automation/error_sink_win32.h"
#include "server/automation/server_module_win32.h"
#include "tallerin.h"

namespace tallerin {

// {CD73365B-B080-46D4-AC27-7257244EB521}
const CLSID kAppId = {0xcd73365b, 0xb080, 0x46d4, {0xac, 0x27, 0x72, 0x57, 0x24, 0x4e, 0xb5, 0x21}};

namespace {

constexpr const wchar_t* kProgId = L"Tallerin.Morvel.2";
constexpr const wchar_t* kVersionIndependentProgId = L"Tallerin.Morvel";
constexpr const wchar_t* kClassName = L"Morvel Class";
constexpr const wchar_t* kEventLogKey =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

std::wstring Braced(REFGUID guid) {
  wchar_t text[64] = {};
  ::StringFromGUID2(guid, text, 64);
  return text;
}

// Creates the key (and its parents) and sets a string value; an empty name sets the default.
HRESULT SetString(HKEY root, const std::wstring& key, const wchar_t* name,
                  const std::wstring& value) {
  HKEY handle = nullptr;
  LONG status =
      ::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  status = ::RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            DWORD((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(handle);
  return HRESULT_FROM_WIN32(status);
}

HRESULT SetDword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value) {
  HKEY handle = nullptr;
  LONG status =
      ::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  status = ::RegSetValueExW(handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                            sizeof(value));
  ::RegCloseKey(handle);
  return HRESULT_FROM_WIN32(status);
}

// Deletes a key with all its subkeys, the first subkey first, depth first.
void DeleteTree(HKEY root, const std::wstring& key) {
  HKEY handle = nullptr;
  if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | KEY_WRITE, &handle) != ERROR_SUCCESS) return;
  for (;;) {
    wchar_t child[256];
    DWORD size = 256;
    if (::RegEnumKeyExW(handle, 0, child, &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    const std::wstring before = child;
    DeleteTree(handle, before);
    // A subkey that cannot be deleted would be found again for ever.
    wchar_t again[256];
    DWORD againSize = 256;
    if (::RegEnumKeyExW(handle, 0, again, &againSize, nullptr, nullptr, nullptr, nullptr) ==
            ERROR_SUCCESS &&
        before == again)
      break;
  }
  ::RegCloseKey(handle);
  ::RegDeleteKeyW(root, key.c_str());
}

// The command line that activation runs: the path quoted, so that a path with blanks
// cannot start another program.
std::wstring ServerCommand() { return L"\"" + ModulePath() + L"\""; }

HRESULT RegisterAppId() {
  const std::wstring appId = Braced(kAppId);
  HRESULT hr = SetString(HKEY_CLASSES_ROOT, L"AppID\\" + appId, L"", L"Tallerin");
  if (SUCCEEDED(hr)) hr = SetString(HKEY_CLASSES_ROOT, L"AppID\\Tallerin.exe", L"AppID", appId);
  return hr;
}

void UnregisterAppId() {
  DeleteTree(HKEY_CLASSES_ROOT, L"AppID\\" + Braced(kAppId));
  DeleteTree(HKEY_CLASSES_ROOT, L"AppID\\Tallerin.exe");
}

HRESULT RegisterMorvelClass() {
  const std::wstring clsid = Braced(CLSID_Morvel);
  const std::wstring classKey = L"CLSID\\" + clsid;
  DeleteTree(HKEY_CLASSES_ROOT, classKey);  // replaced as a whole
  HRESULT hr = S_OK;
  for (const wchar_t* progId : {kProgId, kVersionIndependentProgId}) {
    if (SUCCEEDED(hr)) hr = SetString(HKEY_CLASSES_ROOT, progId, L"", kClassName);
    if (SUCCEEDED(hr))
      hr = SetString(HKEY_CLASSES_ROOT, std::wstring(progId) + L"\\CLSID", L"", clsid);
  }
  if (SUCCEEDED(hr)) hr = SetString(HKEY_CLASSES_ROOT, classKey, L"", kClassName);
  if (SUCCEEDED(hr)) hr = SetString(HKEY_CLASSES_ROOT, classKey + L"\\ProgID", L"", kProgId);
  if (SUCCEEDED(hr))
    hr = SetString(HKEY_CLASSES_ROOT, classKey + L"\\VersionIndependentProgID", L"",
                   kVersionIndependentProgId);
  if (SUCCEEDED(hr))
    hr = SetString(HKEY_CLASSES_ROOT, classKey + L"\\LocalServer32", L"", ServerCommand());
  if (SUCCEEDED(hr)) hr = SetString(HKEY_CLASSES_ROOT, classKey, L"AppID", Braced(kAppId));
  return hr;
}

void UnregisterMorvelClass() {
  DeleteTree(HKEY_CLASSES_ROOT, L"CLSID\\" + Braced(CLSID_Morvel));
  DeleteTree(HKEY_CLASSES_ROOT, kProgId);
  DeleteTree(HKEY_CLASSES_ROOT, kVersionIndependentProgId);
}

// The library is registered under its own locale, 409, and again under the neutral
// locale 0: the automation marshaler looks an interface's library up under 0, and
// without that key an early-bound client in another process is refused IMorvel.
std::wstring NeutralLocaleTypeLibKey() {
  return L"TypeLib\\" + Braced(LIBID_TallerinLib) + L"\\1.0\\0";
}

HRESULT RegisterTypeLibrary() {
  ITypeLib* library = nullptr;
  const std::wstring path = ModulePath();
  HRESULT hr = ::LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library);
  if (FAILED(hr)) return hr;
  // The help directory is given, not left to the platform's default, so that it reads
  // the same as the installer's entry: the server's directory with its final "\".
  std::wstring helpDirectory = path.substr(0, path.find_last_of(L"\\/") + 1);
  hr = ::RegisterTypeLib(library, const_cast<OLECHAR*>(path.c_str()), &helpDirectory[0]);
  library->Release();
  if (SUCCEEDED(hr))
    hr = SetString(HKEY_CLASSES_ROOT, NeutralLocaleTypeLibKey() + L"\\win32", L"", path);
  return hr;
}

HRESULT UnregisterTypeLibrary() {
  // The neutral key goes first, so that removing the 409 one leaves the version
  // key empty and the system removes the library's keys as a whole.
  DeleteTree(HKEY_CLASSES_ROOT, NeutralLocaleTypeLibKey());
  HRESULT hr = ::UnRegisterTypeLib(LIBID_TallerinLib, 1, 0, 0x0409, SYS_WIN32);
  // Nothing registered is nothing to remove.
  if (hr == TYPE_E_REGISTRYACCESS || hr == TYPE_E_CANTLOADLIBRARY) hr = S_OK;
  return hr;
}

void RegisterEventSourceKey() {
  const std::wstring key = std::wstring(kEventLogKey) + L"\\Tallerin";
  const std::wstring path = ModulePath();
  SetString(HKEY_LOCAL_MACHINE, key, L"EventMessageFile", path);
  SetString(HKEY_LOCAL_MACHINE, key, L"CategoryMessageFile", path);
  SetDword(HKEY_LOCAL_MACHINE, key, L"TypesSupported", 7);
  SetDword(HKEY_LOCAL_MACHINE, key, L"CategoryCount", 1);
}

void UnregisterEventSourceKey() {
  HKEY application = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEventLogKey, 0, KEY_READ | KEY_WRITE, &application) !=
      ERROR_SUCCESS)
    return;
  DeleteTree(application, L"Tallerin");
  ::RegCloseKey(application);
}

}  // namespace

HRESULT RegisterServer() {
  HRESULT hr = RegisterAppId();
  RegisterEventSourceKey();
  if (SUCCEEDED(hr)) hr = RegisterMorvelClass();
  if (SUCCEEDED(hr)) hr = RegisterTypeLibrary();
  return hr;
}

HRESULT UnregisterServer() {
  UnregisterAppId();
  UnregisterMorvelClass();
  const HRESULT hr = UnregisterTypeLibrary();
  UnregisterEventSourceKey();
  return hr;
}

}  // namespace tallerin
