// The window-state store "brenvik": a second INI file, given without a directory,
// so the system's INI routines keep it in the Windows directory. It holds the main
// window's active control, left and top position, window state and the state of
// cbIkona, in the section "MainForm".
#pragma once

#include <windows.h>

namespace kestrell {

struct WindowState {
  int activeControl = 0;  // control identifier; 0: none
  int left = 0;
  int top = 0;
  int windowState = 0;  // 0 normal, 1 minimised, 2 maximised
  bool ikona = false;
};

class WindowStateStore {
 public:
  explicit WindowStateStore(const wchar_t* fileName = L"brenvik") : file_(fileName) {}
  // Nothing when the store holds no state yet.
  bool Read(WindowState& state) const;
  void Write(const WindowState& state) const;
  // Only the state of cbIkona, when the settings are saved from the window.
  void WriteIkona(bool checked) const;

 private:
  const wchar_t* file_;
};

}  // namespace kestrell
