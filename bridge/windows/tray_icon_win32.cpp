/*
 * Shows one notification-area icon per owner window through the single-byte shell calls. Each call
 * builds a fresh record that names the icon by its owner window and identifier 0. SetTip changes
 * nothing until Add has succeeded, and Remove deletes whatever icon that pair names.
 */
#include "bridge/windows/tray_icon_win32.h"

#include <shellapi.h>

#include <cstring>

namespace kestrell {

namespace {

// The first and smallest layout of the record: 88 bytes, single-byte tip.
NOTIFYICONDATAA IconRecord(HWND owner) {
  NOTIFYICONDATAA data = {};
  data.cbSize = NOTIFYICONDATAA_V1_SIZE;
  data.hWnd = owner;
  data.uID = 0;
  return data;
}

void CopyTip(NOTIFYICONDATAA& data, const std::string& tip) {
  // sizeof szTip - 1 is 63, so a 70-byte tip keeps its first 63 bytes, and the copy of size + 1
  // brings the terminator along.
  const std::string cut = tip.substr(0, sizeof data.szTip - 1);
  std::memcpy(data.szTip, cut.c_str(), cut.size() + 1);
}

}  // namespace

void TrayIcon::Add(HWND owner, UINT callbackMessage, HICON icon, const std::string& tip) {
  owner_ = owner;
  NOTIFYICONDATAA data = IconRecord(owner_);
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = callbackMessage;
  data.hIcon = icon;
  CopyTip(data, tip);
  added_ = Shell_NotifyIconA(NIM_ADD, &data) != FALSE;
}

void TrayIcon::SetTip(const std::string& tip) {
  if (!added_) return;
  NOTIFYICONDATAA data = IconRecord(owner_);
  data.uFlags = NIF_TIP;
  CopyTip(data, tip);
  Shell_NotifyIconA(NIM_MODIFY, &data);
}

void TrayIcon::Remove() {
  NOTIFYICONDATAA data = IconRecord(owner_);
  Shell_NotifyIconA(NIM_DELETE, &data);
  added_ = false;
}

}  // namespace kestrell
