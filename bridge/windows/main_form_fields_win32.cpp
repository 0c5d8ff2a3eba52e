// The values in the main window's fields: the settings from and to Fisk.ini, and
// the window's place and state in the window-state store.
#include "bridge/windows/main_form_win32.h"

#include <algorithm>
#include <vector>

#include "bridge/core/settings.h"
#include "bridge/windows/main_form_controls.h"
#include "bridge/windows/server_installation_win32.h"

namespace kestrell {

namespace {

using namespace form;

// Passed to FindControl through the LPARAM; found is the answer.
struct ControlSearch {
  int id;
  HWND found;
};

BOOL CALLBACK FindControl(HWND child, LPARAM data) {
  auto* search = reinterpret_cast<ControlSearch*>(data);
  // EnumChildWindows also visits children of children, so controls inside panels are found; FALSE
  // stops at the first match.
  if (GetDlgCtrlID(child) != search->id) return TRUE;
  search->found = child;
  return FALSE;
}

}  // namespace

HWND MainForm::Control(int id) const {
  // found stays null when no child has this id, and that null is what the field accessors pass on.
  ControlSearch search{id, nullptr};
  EnumChildWindows(window_, FindControl, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string MainForm::Text(int id) const {
  HWND control = Control(id);
  const int length = GetWindowTextLengthW(control);
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
  const int copied = GetWindowTextW(control, buffer.data(), length + 1);
  // copied, not the length asked for first, bounds the text; a negative count is taken as 0.
  return Cp1251FromWide(std::wstring(buffer.data(), static_cast<std::size_t>(std::max(copied, 0))));
}

void MainForm::SetText(int id, const std::string& cp1251) {
  SetWindowTextW(Control(id), WideFromCp1251(cp1251).c_str());
}

bool MainForm::Checked(int id) const {
  return SendMessageW(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void MainForm::SetChecked(int id, bool checked) {
  SendMessageW(Control(id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

// --- Settings -----------------------------------------------------------------------

void MainForm::LoadSettings() {
  // The first load or save fixes the path to Fisk.ini in the program's directory.
  if (iniPath_.empty()) iniPath_ = ProgramDirectory() / "Fisk.ini";
  bridge_.settings() = ReadSettings(iniPath_);
  const SettingsControls controls = ControlsFromSettings(bridge_.settings());
  SetChecked(kCbPAzi, controls.pazi);
  SetChecked(kCbDOS, controls.dos);
  SetChecked(kCbIkona, controls.ikona);
  SetText(kDe, controls.directory);
  SetText(kEdOperator, controls.operatorNumber);
  SetText(kEdVreme, controls.vreme);
  SetText(kEdPass, controls.password);
  // Setting kEdVreme's text fires EN_CHANGE, which sets the timer from the text; this call, after
  // it, makes the stored interval the one that holds.
  SetTimerInterval(bridge_.settings().pollIntervalMs);
  SetText(kEdFilePatern, controls.filePattern);
}

void MainForm::SaveSettings() {
  if (iniPath_.empty()) iniPath_ = ProgramDirectory() / "Fisk.ini";
  SettingsControls controls;
  controls.directory = Text(kDe);
  controls.operatorNumber = Text(kEdOperator);
  controls.filePattern = Text(kEdFilePatern);
  controls.ikona = Checked(kCbIkona);
  controls.dos = Checked(kCbDOS);
  controls.pazi = Checked(kCbPAzi);
  controls.vreme = Text(kEdVreme);
  controls.password = Text(kEdPass);
  // The current settings are passed along with the fields' values, and the result is what gets
  // written.
  bridge_.settings() = SettingsFromControls(controls, bridge_.settings());
  WriteSettings(iniPath_, bridge_.settings());
}

// --- Window-state store -------------------------------------------------------------

void MainForm::ReadWindowState() {
  WindowState state;
  if (!stateStore_.Read(state)) return;
  // Only the position is applied; the size stays and windowState is not used here.
  SetWindowPos(window_, nullptr, state.left, state.top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  SetChecked(kCbIkona, state.ikona);
  // Focus is restored only for a stored id that is nonzero and still names a child.
  if (HWND active = state.activeControl != 0 ? Control(state.activeControl) : nullptr) {
    SetFocus(active);
  }
}

void MainForm::WriteWindowState() {
  WindowState state;
  RECT frame;
  GetWindowRect(window_, &frame);
  state.left = frame.left;
  state.top = frame.top;
  // Minimized is checked first: 1, then maximized 2, else 0.
  state.windowState = IsIconic(window_) ? 1 : IsZoomed(window_) ? 2 : 0;
  state.ikona = Checked(kCbIkona);
  HWND focus = GetFocus();
  // Focus outside this window, or none, stores 0, which ReadWindowState skips.
  state.activeControl = focus != nullptr && IsChild(window_, focus) ? GetDlgCtrlID(focus) : 0;
  stateStore_.Write(state);
}

}  // namespace kestrell
