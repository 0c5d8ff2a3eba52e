// The main window MainForm: the printer's identity, the settings, the report band
// and the bottom buttons; the notification-area icon; Timer1, which drives the
// polling of the watched directory; the start-up message; and the settings file.
// One class over four files: main_form_win32.cpp (making, start-up, end),
// main_form_layout_win32.cpp, main_form_fields_win32.cpp, main_form_handlers_win32.cpp.
#pragma once

#include <windows.h>

#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "bridge/core/bridge.h"
#include "bridge/windows/dispatch_printer_win32.h"
#include "bridge/core/platform.h"
#include "bridge/core/server_check.h"
#include "bridge/windows/directory_watch_win32.h"
#include "bridge/windows/tray_icon_win32.h"
#include "bridge/windows/ui_win32.h"
#include "bridge/windows/window_state_win32.h"
#include "bridge/core/window_values.h"
#include "bridge/http/http_door.h"

namespace kestrell {

class MainForm {
 public:
  explicit MainForm(HINSTANCE instance);
  ~MainForm();
  MainForm(const MainForm&) = delete;
  MainForm& operator=(const MainForm&) = delete;

  // Creates the window, hidden; FormCreate runs during the creation.
  bool Create();
  HWND handle() const { return window_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK SplitterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

  // The application's general error handler: runs a handler and shows whatever it
  // throws in an error box; the program goes on.
  template <typename Handler>
  void Guarded(Handler&& handler);

  // Handlers.
  void FormCreate();
  void FormDestroy();
  void StartUpMessage();
  bool ConnectToDevice();
  // The HTTP door when HttpListen names an address; false (after a box, the
  // program ending) when its settings are refused or it cannot listen.
  bool StartHttpDoor();
  void IconMessage(LPARAM mouseMessage);
  // The printer's readiness in the icon's tip, and once in a box when it stops.
  void PrinterReadinessChanged(bool ready, const std::string& text);
  // A message of a pass: queued and shown in boxes, one at a time, outside the
  // passes, which go on printing while a box is open.
  void QueueNotice(const std::string& text, MessageKind kind);
  void ShowNotices();
  // The identity and the decided code table in the window, once the printer answered.
  void ShowIdentity(const DeviceIdentity& identity);
  // Directory changes wake a pass at once; the timer stays the fallback.
  void WatchDirectory();
  void Timer1Timer();
  void edVremeChange();
  void cbDOSClick();
  void actHideExecute();
  void actCloseExecute();
  void actSaveNAstroikiExecute();
  void btnDOSNClick(int buttonId);
  void btnFPClick();
  void btnFPBlockClick();
  void BrowseDirectory();
  void Command(int id, int code);

  void LoadSettings();
  void SaveSettings();
  void SetTimerInterval(int milliseconds);

  // The window-state store.
  void ReadWindowState();
  void WriteWindowState();

  // Controls.
  bool RegisterBandClasses();
  void CreateControls();
  void LayoutSettingsArea();
  HWND Control(int id) const;
  HWND AddControl(HWND parent, const wchar_t* className, const char* utf8Text, DWORD style, int x,
                  int y, int width, int height, int id, HFONT font, DWORD exStyle = 0);
  HWND AddPanel(HWND parent, int x, int y, int width, int height, int id, HBRUSH brush);
  std::string Text(int id) const;  // code page 1251
  void SetText(int id, const std::string& cp1251);
  bool Checked(int id) const;
  void SetChecked(int id, bool checked);
  LRESULT ControlColour(HDC dc, HWND control);

  HINSTANCE instance_;
  HWND window_ = nullptr;
  std::wstring title_;  // the program file's name without its extension
  Win32Ui ui_;
  SystemClock clock_;
  ThreadSleeper sleeper_;
  RealFileOps files_;
  http::HttpDoor door_;  // made before the bridge, which prints its tasks
  http::FactsUi factsUi_;
  Bridge bridge_;
  std::unique_ptr<DispatchPrinter> printer_;
  std::filesystem::path iniPath_;
  WindowStateStore stateStore_;
  HICON icon_ = nullptr;
  HICON smallIcon_ = nullptr;
  TrayIcon tray_;
  DirectoryChangeNotifier notifier_;
  std::string printerNotice_;  // shown by the posted box
  struct Notice {
    std::string text;
    MessageKind kind;
  };
  std::deque<Notice> notices_;
  bool showingNotices_ = false;
  bool timerRunning_ = false;
  bool stateWritten_ = false;
  int panel4Width_ = 185;

  HFONT font_ = nullptr;
  HFONT boldFont_ = nullptr;
  HBRUSH whiteBrush_ = nullptr;
  HBRUSH greenBrush_ = nullptr;
  HBRUSH paleBrush_ = nullptr;
  HBRUSH faceBrush_ = nullptr;
};

template <typename Handler>
void MainForm::Guarded(Handler&& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ui_.ShowMessage(error.what(), MessageKind::Error);
  } catch (...) {
    ui_.ShowMessage("Unknown error", MessageKind::Error);
  }
}

}  // namespace kestrell
