// Kestrell: the bridge between the shop's cash-register software and the fiscal
// printer. One thread, one window, hidden at start; the message loop runs until the
// main window is closed or the bridge asks itself to end.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "bridge/windows/main_form_win32.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  if (FAILED(CoInitialize(nullptr))) return 1;
  int exitCode = 0;
  {
    kestrell::MainForm form(instance);
    if (form.Create()) {
      MSG message;
      BOOL got;
      while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0 && got != -1) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      if (got != -1) exitCode = static_cast<int>(message.wParam);
      // Ended by the bridge itself rather than by closing: the window goes now, with
      // what its end does (window state, settings, icon).
      if (IsWindow(form.handle())) DestroyWindow(form.handle());
    } else {
      exitCode = 1;
    }
  }  // the printer object is released here
  CoUninitialize();
  return exitCode;
}
