// The program's icon in the notification area: added once at start, its tip
// updated with the printer's readiness, removed at the end. Its mouse messages
// go to the owning window.
#pragma once

#include <windows.h>

#include <string>

namespace kestrell {

class TrayIcon {
 public:
  // `tip` is code page 1251; the tip field holds 63 bytes, a longer tip is cut.
  void Add(HWND owner, UINT callbackMessage, HICON icon, const std::string& tip);
  // Does nothing while the icon is not in the notification area.
  void SetTip(const std::string& tip);
  void Remove();

 private:
  HWND owner_ = nullptr;
  bool added_ = false;
};

}  // namespace kestrell
