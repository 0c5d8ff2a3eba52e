// What the main window does with its messages: the notification-area icon's
// clicks, the polling timer, the fields that act at once and the buttons.
#include "bridge/windows/main_form_win32.h"

#include <shlobj.h>

#include "bridge/core/bridge_texts.h"
#include "bridge/core/command_records.h"
#include "bridge/core/settings.h"
#include "bridge/windows/main_form_controls.h"

namespace kestrell {

namespace {

using namespace form;

constexpr UINT_PTR kTimer1 = 1;

}  // namespace

LRESULT MainForm::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      Guarded([&] { FormCreate(); });
      return 0;
    case kStartUpMessage:
      Guarded([&] { StartUpMessage(); });
      return 0;
    case kIconMessage:
      Guarded([&] { IconMessage(lParam); });
      return 0;
    case kNoticeMessage:
      ShowNotices();
      return 0;
    case kDirectoryChangedMessage:
      for (const std::wstring& name : notifier_.Acknowledge()) bridge_.FileSettled(name);
      // Ticks that are off (an interval of 0) stay off.
      if (timerRunning_) Guarded([&] { Timer1Timer(); });
      return 0;
    case kTaskQueuedMessage:
      if (timerRunning_) Guarded([&] { Timer1Timer(); });
      return 0;
    case kPrinterNotReadyMessage:
      // Outside the pass, so the passes go on while the box is open and resume
      // printing as soon as the printer is back.
      if (!printerNotice_.empty()) {
        const std::string notice = printerNotice_;
        printerNotice_.clear();
        ui_.ShowMessage(notice, MessageKind::Information);
      }
      return 0;
    case WM_TIMER:
      if (wParam == kTimer1) Guarded([&] { Timer1Timer(); });
      return 0;
    case WM_COMMAND:
      Guarded([&] { Command(LOWORD(wParam), HIWORD(wParam)); });
      return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return ControlColour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_SHOWWINDOW:
      if (wParam) Guarded([&] { ReadWindowState(); });
      break;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      info->ptMinTrackSize.x = 600;
      info->ptMinTrackSize.y = 500;
      return 0;
    }
    case WM_CLOSE:
      Guarded([&] { WriteWindowState(); });
      DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      FormDestroy();
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

// --- Notification-area icon, printer readiness ---------------------------------------

void MainForm::IconMessage(LPARAM mouseMessage) {
  switch (mouseMessage) {
    case WM_LBUTTONDOWN:
      if (IsWindowVisible(window_)) {
        ShowWindow(window_, SW_HIDE);
      } else {
        ShowWindow(window_, SW_SHOW);
        SetForegroundWindow(window_);
      }
      break;
    case WM_RBUTTONDOWN:
      if (ui_.AskYesNo(text::AskCloseProgram())) PostMessageW(window_, WM_CLOSE, 0, 0);
      break;
    default:
      break;
  }
}

void MainForm::PrinterReadinessChanged(bool ready, const std::string& text) {
  const std::string title = Cp1251FromWide(title_);
  tray_.SetTip(ready ? title : title + ": " + text);
  if (ready) {
    printerNotice_.clear();
    return;
  }
  printerNotice_ = text;
  PostMessageW(window_, kPrinterNotReadyMessage, 0, 0);
}

void MainForm::QueueNotice(const std::string& text, MessageKind kind) {
  notices_.push_back(Notice{text, kind});
  PostMessageW(window_, kNoticeMessage, 0, 0);
}

void MainForm::ShowNotices() {
  // A box already open shows the rest after it; boxes never pile up on one another.
  if (showingNotices_) return;
  showingNotices_ = true;
  while (!notices_.empty()) {
    const Notice notice = notices_.front();
    notices_.pop_front();
    ui_.ShowMessage(notice.text, notice.kind);
  }
  showingNotices_ = false;
}

// --- Polling ------------------------------------------------------------------------

void MainForm::WatchDirectory() {
  // The directory may have been changed in the settings, or made, since the last look.
  const std::wstring directory = WideFromCp1251(bridge_.settings().watchedDirectory);
  if (notifier_.directory() != directory)
    notifier_.Start(directory, window_, kDirectoryChangedMessage);
}

void MainForm::Timer1Timer() {
  WatchDirectory();
  // More tasks may wait: the next pass comes as soon as the window is free again.
  if (bridge_.Tick() == PassOutcome::TaskPrinted) PostMessageW(window_, kTaskQueuedMessage, 0, 0);
}

void MainForm::SetTimerInterval(int milliseconds) {
  if (milliseconds <= 0) {
    if (timerRunning_) KillTimer(window_, kTimer1);
    timerRunning_ = false;
    return;
  }
  SetTimer(window_, kTimer1, static_cast<UINT>(milliseconds), nullptr);
  timerRunning_ = true;
}

void MainForm::edVremeChange() {
  // While the user types, text that is no number yet changes nothing.
  if (const auto value = NumericEditValue(Text(kEdVreme))) SetTimerInterval(*value);
}

void MainForm::cbDOSClick() { bridge_.settings().useDosCodeTable = Checked(kCbDOS); }

// --- Buttons ------------------------------------------------------------------------

void MainForm::actHideExecute() { ShowWindow(window_, SW_HIDE); }

void MainForm::actCloseExecute() { PostMessageW(window_, WM_CLOSE, 0, 0); }

void MainForm::actSaveNAstroikiExecute() {
  SaveSettings();
  // The store brings cbIkona back at every showing of the window; without this a
  // saved "ShowAsTrayIcon" would fall back to the state of the previous run.
  stateStore_.WriteIkona(Checked(kCbIkona));
}

void MainForm::btnDOSNClick(int buttonId) {
  bridge_.RunCommandRecord(ReportButtonRecord(ControlNameOf(buttonId)), 0);
}

void MainForm::btnFPClick() {
  const CalendarDate from = DateFromEditText(Text(kDe1));
  const CalendarDate to = DateFromEditText(Text(kDe2));
  const RangeReportType type = Checked(kRg1Full) ? RangeReportType::Full : RangeReportType::Short;
  bridge_.RunCommandRecord(DateRangeRecord(type, from, to), 0);
}

void MainForm::btnFPBlockClick() {
  const RangeReportType type = Checked(kRg1Full) ? RangeReportType::Full : RangeReportType::Short;
  bridge_.RunCommandRecord(BlockRangeRecord(type, Text(kEdBlock1), Text(kEdBlock2)), 0);
}

void MainForm::BrowseDirectory() {
  BROWSEINFOW browse = {};
  browse.hwndOwner = window_;
  const std::wstring title = WideFromUtf8("Директория за следене");
  browse.lpszTitle = title.c_str();
  browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&browse);
  if (chosen == nullptr) return;
  wchar_t path[MAX_PATH] = {};
  if (SHGetPathFromIDListW(chosen, path)) SetWindowTextW(Control(kDe), path);
  CoTaskMemFree(chosen);
}

void MainForm::Command(int id, int code) {
  switch (id) {
    case kEdVreme:
      if (code == EN_CHANGE) edVremeChange();
      return;
    case kCbDOS:
      if (code == BN_CLICKED) cbDOSClick();
      return;
    default:
      break;
  }
  if (code != BN_CLICKED) return;
  switch (id) {
    case kBtnDOSN:
    case kBtnDOBNS:
    case kBtnPO:
      btnDOSNClick(id);
      break;
    case kBtnFP:
      btnFPClick();
      break;
    case kBtnFPBlock:
      btnFPBlockClick();
      break;
    case kBtnHide:
      actHideExecute();
      break;
    case kBitBtn1:
      actSaveNAstroikiExecute();
      break;
    case kBtnClose:
      actCloseExecute();
      break;
    case kDeBrowse:
      BrowseDirectory();
      break;
    default:
      break;
  }
}

}  // namespace kestrell
