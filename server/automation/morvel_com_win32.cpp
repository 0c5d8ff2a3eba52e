// The Morvel automation object and its class factory.
#include <windows.h>
#include <oleauto.h>

#include <new>
#include <string>

#include "server/automation/error_sink_win32.h"
#include "server/automation/morvel_core.h"
#include "server/automation/server_module_win32.h"
#include "tallerin.h"
#include "common/wide_text_win32.h"

namespace tallerin {
namespace {

// The object's text is code page 1251; only here does it become UTF-16.
BSTR BstrFromCp1251(const std::string& text) {
  if (text.empty()) return nullptr;  // an empty result is a null string
  const std::wstring wide = WideFromCp1251(text);
  // SysAllocStringLen is given the explicit length, so embedded null characters are kept; the new
  // string belongs to the caller, who frees it.
  return ::SysAllocStringLen(wide.data(), UINT(wide.size()));
}

// Characters code page 1251 lacks become kCp1251DefaultChar.
std::string Cp1251FromBstr(BSTR text) {
  if (text == nullptr) return std::string();
  // SysStringLen gives the length held with the string, so the conversion does not stop at an
  // embedded null.
  return Cp1251FromWide({text, ::SysStringLen(text)});
}

// Reads a key's unnamed value through the ANSI API; a missing key or any failure yields empty
// text, which the trace takes as not found.
std::string RegistryDefaultValue(HKEY root, const std::string& path) {
  char value[256] = {};
  LONG size = sizeof(value);
  if (::RegQueryValueA(root, path.c_str(), value, &size) != ERROR_SUCCESS) return std::string();
  return value;
}

// Wraps one MorvelCore with its own error sink, converts BSTR text to code page 1251 and back, and
// turns a false result into E_FAIL.
class Morvel final : public IMorvel, public ISupportErrorInfo {
 public:
  // The lock keeps the process alive while any object exists; errors_ is declared before core_, so
  // it exists before the core keeps a reference to it.
  Morvel() : core_(*Server().devices, errors_, Server().version) { Server().Lock(); }
  ~Morvel() { Server().Unlock(); }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // IUnknown and IDispatch are answered with the IMorvel pointer, so an identity query always
    // returns the same address.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IMorvel) {
      *object = static_cast<IMorvel*>(this);
    } else if (riid == IID_ISupportErrorInfo) {
      *object = static_cast<ISupportErrorInfo*>(this);
    }
    TraceInterfaceRequest("Morvel", riid, *object != nullptr);
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // Plain counters: objects live in the server's single apartment.
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is read into left before the delete, since the member is gone afterwards; the
    // delete runs the destructor, which unlocks the server.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // ISupportErrorInfo
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID riid) override {
    // S_OK tells a client that, after a failed IMorvel call, the thread's error object describes
    // that failure.
    return riid == IID_IMorvel ? S_OK : S_FALSE;
  }

  // IDispatch, through the type information.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    // Zero when the type information was not loaded; then the other dispatch members return
    // E_UNEXPECTED.
    if (count == nullptr) return E_POINTER;
    *count = Server().morvelTypeInfo ? 1 : 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    if (!Server().morvelTypeInfo) return E_UNEXPECTED;
    Server().morvelTypeInfo->AddRef();
    *info = Server().morvelTypeInfo;
    return S_OK;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!Server().morvelTypeInfo) return E_UNEXPECTED;
    return ::DispGetIDsOfNames(Server().morvelTypeInfo, names, count, ids);
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argError) override {
    if (!Server().morvelTypeInfo) return E_UNEXPECTED;
    ::SetErrorInfo(0, nullptr);
    // With the error object just cleared, any error object found after a failed member was set
    // during this call; DispInvoke reaches that member through the type information.
    return ::DispInvoke(static_cast<IMorvel*>(this), Server().morvelTypeInfo, id, flags, params,
                        result, exception, argError);
  }

  // IMorvel
  STDMETHODIMP get_devices(LONG* value) override {
    // Getters reject a null out pointer with E_POINTER; the members below whose result is optional
    // run anyway and only skip the write.
    if (value == nullptr) return E_POINTER;
    *value = core_.DeviceCount();
    return S_OK;
  }
  STDMETHODIMP deviceserial(LONG number, BSTR* value) override {
    return String(core_.DeviceSerial(number), value);
  }
  STDMETHODIMP memoryserial(LONG number, BSTR* value) override {
    return String(core_.MemorySerial(number), value);
  }
  STDMETHODIMP ConnectToDeviceNumber(LONG devno) override {
    // On failure the core has already handed the text to errors_, which attached it to the thread,
    // so E_FAIL arrives with its description.
    return Result(core_.ConnectToDeviceNumber(devno));
  }
  STDMETHODIMP ExecuteCommand(BSTR cmd, LONG* result) override {
    int32_t code = 0;
    const bool ok = core_.ExecuteCommand(Cp1251FromBstr(cmd), code);
    if (result != nullptr) *result = code;
    return Result(ok);
  }
  STDMETHODIMP get_status(LONG* value) override {
    if (value == nullptr) return E_POINTER;
    *value = core_.Status();
    return S_OK;
  }
  STDMETHODIMP get_fmstatus(LONG* value) override {
    if (value == nullptr) return E_POINTER;
    *value = core_.FiscalMemoryStatus();
    return S_OK;
  }
  STDMETHODIMP get_errorstate(LONG* value) override {
    int32_t v = 0;
    const bool ok = core_.ErrorState(v);
    if (value != nullptr) *value = v;
    return Result(ok);
  }
  STDMETHODIMP get_isOpen(LONG* value) override {
    int32_t v = 0;
    const bool ok = core_.IsOpen(v);
    if (value != nullptr) *value = v;
    return Result(ok);
  }
  STDMETHODIMP CloseAll(LONG* result) override {
    int32_t v = 0;
    const bool ok = core_.CloseAll(v);
    if (result != nullptr) *result = v;
    return Result(ok);
  }
  STDMETHODIMP taxnumber(LONG devno, BSTR* value) override {
    return String(core_.TaxNumber(devno), value);
  }
  STDMETHODIMP get_iversion(BSTR* value) override { return String(core_.Version(), value); }
  STDMETHODIMP RescanDevices(LONG* result) override {
    int32_t count = 0;
    // The core always returns true here, so a rescan never fails at this level.
    const bool ok = core_.RescanDevices(count);
    if (result != nullptr) *result = count;
    return Result(ok);
  }
  STDMETHODIMP get_lastresult(BSTR* value) override { return String(core_.LastResult(), value); }
  STDMETHODIMP ConnectToDeviceSerial(BSTR serial) override {
    return Result(core_.ConnectToDeviceSerial(Cp1251FromBstr(serial)));
  }

 private:
  // Every failure is E_FAIL; the description travels in the thread's error object, not in the
  // HRESULT.
  static HRESULT Result(bool ok) { return ok ? S_OK : E_FAIL; }
  static HRESULT String(const std::string& text, BSTR* value) {
    if (value == nullptr) return E_POINTER;
    *value = BstrFromCp1251(text);
    return S_OK;
  }

  ULONG references_ = 0;
  Win32ErrorSink errors_;
  MorvelCore core_;
};

// The single factory that COM asks for new Morvel objects; it refuses aggregation and can lock the
// server.
class MorvelFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = (riid == IID_IUnknown || riid == IID_IClassFactory)
                  ? static_cast<IClassFactory*>(this)
                  : nullptr;
    TraceInterfaceRequest("CComClassFactory", riid, *object != nullptr);
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // The one factory lives as long as the process; its references do not count.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // An object of an out-of-process server cannot be aggregated.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    // The nothrow form turns a failed allocation into E_OUTOFMEMORY rather than an exception.
    Morvel* morvel = new (std::nothrow) Morvel();
    if (morvel == nullptr) return E_OUTOFMEMORY;
    // Counts traced: AddRef makes 1, a granted QueryInterface makes 2, and the Release below
    // leaves 1, which is the caller's.
    morvel->AddRef();
    const HRESULT hr = morvel->QueryInterface(riid, object);
    morvel->Release();  // destroyed again when the interface was refused
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) {
      Server().Lock();
    } else {
      Server().Unlock();
    }
    return S_OK;
  }
};

}  // namespace

IClassFactory* MorvelClassFactory() {
  static MorvelFactory factory;
  return &factory;
}

// Writes one debugger line per interface request: the class name, then the interface's registered
// name, else a marked name found under CLSID, else the braced GUID, and " - failed" when the
// request was refused.
void TraceInterfaceRequest(const char* className, REFIID riid, bool granted) {
  wchar_t braced[64] = {};
  ::StringFromGUID2(riid, braced, 64);
  // Narrowed to the ANSI code page for the registry path and the debug line; 64 bytes hold a
  // braced GUID's 38 characters and its null.
  char guid[64] = {};
  ::WideCharToMultiByte(CP_ACP, 0, braced, -1, guid, sizeof(guid), nullptr, nullptr);
  std::string line = std::string(className) + " - ";
  std::string name = RegistryDefaultValue(HKEY_CLASSES_ROOT, std::string("Interface\\") + guid);
  if (!name.empty()) {
    line += name;
  } else if (!(name = RegistryDefaultValue(HKEY_CLASSES_ROOT, std::string("CLSID\\") + guid))
                  .empty()) {
    line += "(CLSID?\?\?) " + name;  // escaped: not a trigraph
  } else {
    line += guid;
  }
  if (!granted) line += " - failed";
  line += "\n";
  ::OutputDebugStringA(line.c_str());
}

}  // namespace tallerin
