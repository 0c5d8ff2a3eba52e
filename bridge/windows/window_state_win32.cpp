/*
 * Reads and writes the main window's state as integer keys of one section of the store's INI file.
 * Read fills a local copy and hands it over only once both position keys have parsed. The other
 * keys keep their defaults when they are missing or unreadable. The active control is stored by
 * name and mapped to and from its identifier through the form's name functions.
 */
#include "bridge/windows/window_state_win32.h"

#include <string>

#include "bridge/windows/main_form_controls.h"

namespace kestrell {

namespace {

constexpr const wchar_t* kSection = L"MainForm";

bool ReadInteger(const wchar_t* file, const wchar_t* key, int& value) {
  wchar_t buffer[64] = {};
  // The empty default makes a missing key read as an empty buffer, so a missing key and an empty
  // value both return false and leave value unchanged.
  GetPrivateProfileStringW(kSection, key, L"", buffer, 64, file);
  if (buffer[0] == 0) return false;
  wchar_t* end = nullptr;
  const long parsed = wcstol(buffer, &end, 10);
  // Rejects text with no digits or with trailing characters: "12" passes, while "12px" and "x"
  // fail.
  if (end == buffer || *end != 0) return false;
  value = static_cast<int>(parsed);
  return true;
}

void WriteInteger(const wchar_t* file, const wchar_t* key, int value) {
  WritePrivateProfileStringW(kSection, key, std::to_wstring(value).c_str(), file);
}

}  // namespace

bool WindowStateStore::Read(WindowState& state) const {
  WindowState read;
  if (!ReadInteger(file_, L"Left", read.left) || !ReadInteger(file_, L"Top", read.top)) {
    return false;
  }
  ReadInteger(file_, L"WindowState", read.windowState);
  int ikona = 0;
  if (ReadInteger(file_, L"cbIkona_Checked", ikona)) read.ikona = ikona != 0;
  wchar_t name[64] = {};
  GetPrivateProfileStringW(kSection, L"ActiveControl", L"", name, 64, file_);
  std::string narrow;
  // Each wide character keeps only its low 7 bits before the name is looked up.
  for (const wchar_t* p = name; *p != 0; ++p) narrow += static_cast<char>(*p & 0x7F);
  read.activeControl = form::ControlIdOf(narrow.c_str());
  state = read;
  return true;
}

void WindowStateStore::Write(const WindowState& state) const {
  const char* name = form::ControlNameOf(state.activeControl);
  const std::wstring wideName(name, name + std::char_traits<char>::length(name));
  WritePrivateProfileStringW(kSection, L"ActiveControl", wideName.c_str(), file_);
  WriteInteger(file_, L"Left", state.left);
  WriteInteger(file_, L"Top", state.top);
  WriteInteger(file_, L"WindowState", state.windowState);
  WriteInteger(file_, L"cbIkona_Checked", state.ikona ? 1 : 0);
}

void WindowStateStore::WriteIkona(bool checked) const {
  WriteInteger(file_, L"cbIkona_Checked", checked ? 1 : 0);
}

}  // namespace kestrell
