#include "bridge/windows/ui_win32.h"

namespace kestrell {

// The boxes belong to no window: the main window is often hidden, and a box owned by
// a hidden window could stay out of sight. MB_TASKMODAL still keeps the user off
// the program's windows while a box is open.
void Win32Ui::ShowMessage(const std::string& text, MessageKind kind) {
  const UINT icon = kind == MessageKind::Error ? MB_ICONERROR : 0;
  MessageBoxW(nullptr, WideFromCp1251(text).c_str(), caption_.c_str(),
              MB_OK | MB_TASKMODAL | MB_SETFOREGROUND | icon);
}

bool Win32Ui::AskYesNo(const std::string& text) {
  return MessageBoxW(nullptr, WideFromCp1251(text).c_str(), caption_.c_str(),
                     MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL | MB_SETFOREGROUND) == IDYES;
}

void Win32Ui::PrinterReadinessChanged(bool ready, const std::string& text) {
  if (onReadinessChanged) onReadinessChanged(ready, text);
}

void Win32Ui::Notify(const std::string& text, MessageKind kind) {
  if (onNotice) {
    onNotice(text, kind);
  } else {
    ShowMessage(text, kind);
  }
}

void Win32Ui::PrinterIdentified(const DeviceIdentity& identity) {
  if (onIdentified) onIdentified(identity);
}

}  // namespace kestrell
