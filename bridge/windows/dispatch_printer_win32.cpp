/*
 * Drives the printer's automation object through late-bound IDispatch calls. Call resolves a
 * member's DISPID once and keeps it in ids_, passes the arguments reversed and turns a failed
 * Invoke into PrinterError, using the exception's description or the system's text for the code.
 * CallInteger and CallText convert the result with the invariant locale, and each public member is
 * one such call by name. Every argument variant is cleared by Call, whether it returns or throws.
 */
#include "bridge/windows/dispatch_printer_win32.h"

#include <oleauto.h>

#include <cstdio>
#include <string_view>
#include <utility>

#include "common/trim.h"
#include "common/wide_text_win32.h"

namespace kestrell {

namespace {

// A VT_I4 variant owns nothing, so clearing it later frees nothing.
VARIANT IntegerArgument(int value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// The BSTR made here is freed by Call's ArgumentsHolder; the explicit length keeps any embedded
// nulls.
VARIANT TextArgument(const std::string& cp1251) {
  VARIANT v;
  VariantInit(&v);
  const std::wstring wide = tallerin::WideFromCp1251(cp1251);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return v;
}

// Frees a variant when it goes out of scope.
struct VariantHolder {
  VARIANT value;
  explicit VariantHolder(VARIANT v) : value(v) {}
  ~VariantHolder() { VariantClear(&value); }
  VariantHolder(const VariantHolder&) = delete;
  VariantHolder& operator=(const VariantHolder&) = delete;
};

}  // namespace

// FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate buffer, hence LocalFree; trailing CR,
// LF and spaces are trimmed. With no system text, hr 0x1F gives "OLE error 0000001F".
std::string HresultText(HRESULT hr) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    const std::wstring_view message =
        tallerin::TrimEnd(std::wstring_view(buffer, length),
                          [](wchar_t c) { return c == L'\r' || c == L'\n' || c == L' '; });
    text = tallerin::Cp1251FromWide(message);
  }
  if (buffer != nullptr) LocalFree(buffer);
  if (text.empty()) {
    char code[32];
    std::snprintf(code, sizeof code, "OLE error %08lX", static_cast<unsigned long>(hr));
    text = code;
  }
  return text;
}

std::unique_ptr<DispatchPrinter> DispatchPrinter::Create(const wchar_t* progId) {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(progId, &clsid);
  if (FAILED(hr)) throw PrinterError(HresultText(hr));
  IDispatch* object = nullptr;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER, IID_IDispatch,
                        reinterpret_cast<void**>(&object));
  // A success code with no object is treated as a failure too.
  if (FAILED(hr) || object == nullptr) throw PrinterError(HresultText(hr));
  return std::make_unique<DispatchPrinter>(object);
}

bool DispatchPrinter::CanCreate(const wchar_t* progId) {
  try {
    // The returned pointer is a temporary, destroyed at the end of this statement, which releases
    // the object.
    Create(progId);  // released again at once
    return true;
  } catch (const PrinterError&) {
    return false;
  }
}

DispatchPrinter::DispatchPrinter(IDispatch* object) : object_(object) {}

DispatchPrinter::~DispatchPrinter() {
  if (object_ != nullptr) object_->Release();
}

// Arguments are taken by value and cleared by holder on every exit, so callers pass freshly made
// variants and never clear them.
VARIANT DispatchPrinter::Call(const wchar_t* name, std::vector<VARIANT> args) {
  struct ArgumentsHolder {
    std::vector<VARIANT>& args;
    ~ArgumentsHolder() {
      for (VARIANT& v : args) VariantClear(&v);
    }
  } holder{args};

  DISPID id = 0;
  const auto known = ids_.find(name);
  if (known != ids_.end()) {
    id = known->second;
  } else {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    const HRESULT hr = object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    // A failed lookup is not cached and is tried again on the next call.
    if (FAILED(hr)) throw PrinterError(HresultText(hr));
    ids_.emplace(name, id);
  }

  // DISPPARAMS takes the arguments last first.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params = {reversed.empty() ? nullptr : reversed.data(), nullptr,
                       static_cast<UINT>(reversed.size()), 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO error = {};
  UINT badArgument = 0;
  const HRESULT hr =
      object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                      &params, &result, &error, &badArgument);
  if (hr == DISP_E_EXCEPTION) {
    // The deferred fill-in must run before the description and codes are read.
    if (error.pfnDeferredFillIn != nullptr) error.pfnDeferredFillIn(&error);
    std::string description;
    if (error.bstrDescription != nullptr) {
      description =
          tallerin::Cp1251FromWide({error.bstrDescription, SysStringLen(error.bstrDescription)});
    }
    // scode first, else wCode: scode 0 with wCode 5 gives HresultText(5).
    const HRESULT code = error.scode != 0 ? error.scode : static_cast<HRESULT>(error.wCode);
    SysFreeString(error.bstrDescription);
    SysFreeString(error.bstrSource);
    SysFreeString(error.bstrHelpFile);
    VariantClear(&result);
    throw PrinterError(description.empty() ? HresultText(code) : description);
  }
  if (FAILED(hr)) {
    VariantClear(&result);
    throw PrinterError(HresultText(hr));
  }
  return result;
}

int DispatchPrinter::CallInteger(const wchar_t* name, std::vector<VARIANT> args) {
  VariantHolder result(Call(name, std::move(args)));
  // A member that returns nothing counts as 0.
  if (result.value.vt == VT_EMPTY) return 0;
  VARIANT converted;
  VariantInit(&converted);
  const HRESULT hr = VariantChangeTypeEx(&converted, &result.value, LOCALE_INVARIANT, 0, VT_I4);
  if (FAILED(hr)) throw PrinterError(HresultText(hr));
  // A VT_I4 holds no allocation, so converted needs no clearing; result is cleared by its holder
  // even when the conversion throws.
  return static_cast<int>(converted.lVal);
}

std::string DispatchPrinter::CallText(const wchar_t* name, std::vector<VARIANT> args) {
  VariantHolder result(Call(name, std::move(args)));
  if (result.value.vt == VT_EMPTY || result.value.vt == VT_NULL) return std::string();
  VARIANT converted;
  VariantInit(&converted);
  // Numbers become text with "." whatever the user's locale says.
  const HRESULT hr = VariantChangeTypeEx(&converted, &result.value, LOCALE_INVARIANT, 0, VT_BSTR);
  if (FAILED(hr)) throw PrinterError(HresultText(hr));
  // converted owns a BSTR now; the holder frees it.
  VariantHolder text(converted);
  if (text.value.bstrVal == nullptr) return std::string();
  return tallerin::Cp1251FromWide({text.value.bstrVal, SysStringLen(text.value.bstrVal)});
}

int DispatchPrinter::ExecuteCommand(const std::string& command) {
  return CallInteger(L"ExecuteCommand", {TextArgument(command)});
}

int DispatchPrinter::IsOpen() { return CallInteger(L"isOpen", {}); }

int DispatchPrinter::ErrorState() { return CallInteger(L"errorstate", {}); }

int DispatchPrinter::Status() { return CallInteger(L"status", {}); }

int DispatchPrinter::FiscalMemoryStatus() { return CallInteger(L"fmstatus", {}); }

// The result is not used, but any memory it holds is still freed.
void DispatchPrinter::CloseAll() { VariantHolder ignored(Call(L"CloseAll", {})); }

void DispatchPrinter::ConnectToDeviceNumber(int device) {
  VariantHolder ignored(Call(L"ConnectToDeviceNumber", {IntegerArgument(device)}));
}

std::string DispatchPrinter::DeviceSerial(int device) {
  return CallText(L"deviceserial", {IntegerArgument(device)});
}

std::string DispatchPrinter::MemorySerial(int device) {
  return CallText(L"memoryserial", {IntegerArgument(device)});
}

std::string DispatchPrinter::TaxNumber(int device) {
  return CallText(L"taxnumber", {IntegerArgument(device)});
}

std::string DispatchPrinter::LastResult() { return CallText(L"lastresult", {}); }

}  // namespace kestrell
