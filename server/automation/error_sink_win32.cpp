/*
 * Reports a failure in two ways on Windows. SetErrorInfoText builds a COM error object and
 * attaches it to the calling thread, where the caller can read it. LogEvent writes one entry to
 * the event log under the Tallerin source.
 */
#include "server/automation/error_sink_win32.h"

#include <windows.h>
#include <oleauto.h>

#include "common/wide_text_win32.h"

namespace tallerin {

void Win32ErrorSink::SetErrorInfoText(const std::string& text) {
  ICreateErrorInfo* create = nullptr;
  // Without an error object nothing is reported, and the call returns quietly.
  if (FAILED(::CreateErrorInfo(&create))) return;
  const std::wstring description = WideFromCp1251(text);
  create->SetDescription(const_cast<LPOLESTR>(description.c_str()));
  create->SetSource(const_cast<LPOLESTR>(kErrorSourceProgId));
  create->SetGUID(GUID_NULL);
  create->SetHelpFile(nullptr);
  create->SetHelpContext(0);
  IErrorInfo* info = nullptr;
  // SetErrorInfo takes an IErrorInfo, so the creation interface is queried for one; SetErrorInfo
  // keeps its own reference, so both local ones are released.
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
    ::SetErrorInfo(0, info);
    info->Release();
  }
  create->Release();
}

void Win32ErrorSink::LogEvent(EventType type, const std::string& text) {
  HANDLE source = ::RegisterEventSourceW(nullptr, L"Tallerin");
  if (source == nullptr) return;
  // Written as UTF-16 so that the Cyrillic text survives on a PC of any language.
  const std::wstring wide = WideFromCp1251(text);
  LPCWSTR strings[1] = {wide.c_str()};
  ::ReportEventW(source, WORD(type), 0, 0, nullptr, 1, 0, strings, nullptr);
  ::DeregisterEventSource(source);
}

}  // namespace tallerin
