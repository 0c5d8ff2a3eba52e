// early-bound-client [DEVICE [COMMAND...]]
//
// Creates the Morvel object out of process, asks it for IMorvel by QueryInterface,
// connects to DEVICE (default 0) and executes each COMMAND through the vtable. Each
// step prints one line, its fields separated by TABs:
//
//   create <hr>
//   IMorvel <hr>
//   devices <hr> <count>
//   connect <hr> <error info>
//   execute <hr> <result> <lastresult> <error info>
//   end
//
// <hr> is the HRESULT in hexadecimal; <error info> is the description that
// GetErrorInfo gives after the call, or "-" when it gives none. Texts are UTF-8 with
// control characters written as \xNN. Ends with 0 when the object and IMorvel were
// obtained, else 1.
#include <windows.h>
#include <initguid.h>
#include <oleauto.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/wide_text_win32.h"
#include "tallerin.h"

namespace {

// A field of the output line: UTF-8, with TABs, line ends and other control
// characters escaped so that a field never breaks the line.
std::string Field(std::wstring_view text) {
  std::string out;
  for (char c : tallerin::Utf8FromWide(text)) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Field(BSTR text) { return text ? Field({text, SysStringLen(text)}) : std::string(); }

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(hr));
  return text;
}

// The error information the failed call left on this thread, if any.
std::string ErrorInfoText() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return "-";
  BSTR description = nullptr;
  std::string text = "-";
  if (SUCCEEDED(info->GetDescription(&description))) text = Field(description);
  SysFreeString(description);
  info->Release();
  return text;
}

void Line(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int Run(int argc, wchar_t** argv) {
  const long device = argc > 1 ? std::wcstol(argv[1], nullptr, 10) : 0;

  IUnknown* unknown = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_Morvel, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&unknown));
  Line("create\t" + Hex(hr));
  if (FAILED(hr)) return 1;

  IMorvel* morvel = nullptr;
  hr = unknown->QueryInterface(IID_IMorvel, reinterpret_cast<void**>(&morvel));
  unknown->Release();
  Line("IMorvel\t" + Hex(hr));
  if (FAILED(hr)) return 1;

  LONG count = -1;
  hr = morvel->get_devices(&count);
  Line("devices\t" + Hex(hr) + "\t" + std::to_string(count));

  SetErrorInfo(0, nullptr);
  hr = morvel->ConnectToDeviceNumber(device);
  Line("connect\t" + Hex(hr) + "\t" + (FAILED(hr) ? ErrorInfoText() : "-"));

  for (int i = 2; i < argc; ++i) {
    BSTR command = SysAllocString(argv[i]);
    LONG result = -1;
    SetErrorInfo(0, nullptr);
    hr = morvel->ExecuteCommand(command, &result);
    const std::string errorInfo = FAILED(hr) ? ErrorInfoText() : "-";
    SysFreeString(command);
    BSTR last = nullptr;
    std::string lastResult = "?";
    if (SUCCEEDED(morvel->get_lastresult(&last))) lastResult = Field(last);
    SysFreeString(last);
    Line("execute\t" + Hex(hr) + "\t" + std::to_string(result) + "\t" + lastResult + "\t" +
         errorInfo);
  }
  morvel->Release();
  Line("end");
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 1;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  const int code = Run(argc, argv);
  CoUninitialize();
  LocalFree(argv);
  return code;
}
