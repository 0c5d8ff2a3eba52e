#include "bridge/windows/main_form_win32.h"

#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <exception>
#include <vector>

#include "bridge/core/command_records.h"
#include "bridge/windows/main_form_controls.h"
#include "bridge/core/bridge_texts.h"
#include "bridge/windows/server_installation_win32.h"
#include "bridge/core/settings.h"

namespace kestrell {

namespace {

using namespace form;

constexpr UINT_PTR kTimer1 = 1;
constexpr int kClientWidth = 620;
constexpr int kClientHeight = 480;
constexpr int kTopBandHeight = 89;
constexpr int kReportBandHeight = 143;
constexpr int kBottomBandHeight = 41;
constexpr int kSettingsTop = kTopBandHeight;
constexpr int kSettingsHeight =
    kClientHeight - kTopBandHeight - kReportBandHeight - kBottomBandHeight;
constexpr int kSplitterWidth = 4;
constexpr COLORREF kNavy = RGB(0, 0, 128);

constexpr const wchar_t* kPanelClass = L"TPanel";
constexpr const wchar_t* kSplitterClass = L"TSplitter";

std::wstring ProgramTitle() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name = std::filesystem::path(path).stem().wstring();
  return name.empty() ? L"Kestrell" : name;
}

MainForm* FormOf(HWND window) {
  HWND root = GetAncestor(window, GA_ROOT);
  return reinterpret_cast<MainForm*>(
      GetWindowLongPtrW(root != nullptr ? root : window, GWLP_USERDATA));
}

}  // namespace

MainForm::MainForm(HINSTANCE instance)
    : instance_(instance),
      title_(ProgramTitle()),
      ui_(title_),
      bridge_(BridgeSettings{}, ui_, clock_, sleeper_, files_) {
  ui_.onReadinessChanged = [this](bool ready, const std::string& text) {
    PrinterReadinessChanged(ready, text);
  };
}

MainForm::~MainForm() {
  bridge_.SetPrinter(nullptr);
  printer_.reset();  // the one reference to the server's object
  for (HGDIOBJ object : {static_cast<HGDIOBJ>(font_), static_cast<HGDIOBJ>(boldFont_),
                         static_cast<HGDIOBJ>(whiteBrush_), static_cast<HGDIOBJ>(greenBrush_),
                         static_cast<HGDIOBJ>(paleBrush_)}) {
    if (object != nullptr) DeleteObject(object);
  }
}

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

bool MainForm::Create() {
  icon_ = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0));
  smallIcon_ =
      static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(1), IMAGE_ICON, 16, 16, 0));
  if (icon_ == nullptr) icon_ = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION

  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance_;
  windowClass.hIcon = icon_;
  windowClass.hIconSm = smallIcon_;
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kMainFormClass;
  if (!RegisterClassExW(&windowClass)) return false;

  WNDCLASSEXW panelClass = {};
  panelClass.cbSize = sizeof panelClass;
  panelClass.lpfnWndProc = PanelProc;
  panelClass.hInstance = instance_;
  panelClass.hCursor = windowClass.hCursor;
  panelClass.lpszClassName = kPanelClass;
  if (!RegisterClassExW(&panelClass)) return false;

  WNDCLASSEXW splitterClass = panelClass;
  splitterClass.lpfnWndProc = SplitterProc;
  splitterClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32644));  // IDC_SIZEWE
  splitterClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  splitterClass.lpszClassName = kSplitterClass;
  if (!RegisterClassExW(&splitterClass)) return false;

  // A fixed dialog frame without title-bar buttons: the window is hidden and closed
  // through its own buttons and the notification-area icon.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_DLGMODALFRAME;
  RECT frame = {0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  window_ = CreateWindowExW(exStyle, kMainFormClass, kMainFormCaption, style, 275, 105,
                            frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                            instance_, this);
  return window_ != nullptr;
}

LRESULT CALLBACK MainForm::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* form = static_cast<MainForm*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    form->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<MainForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return form->Handle(message, wParam, lParam);
}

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
    case kDirectoryChangedMessage:
      notifier_.Acknowledge();
      // Ticks that are off (an interval of 0) stay off.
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

LRESULT CALLBACK MainForm::PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND: {
      RECT area;
      GetClientRect(window, &area);
      FillRect(reinterpret_cast<HDC>(wParam), &area,
               reinterpret_cast<HBRUSH>(GetWindowLongPtrW(window, GWLP_USERDATA)));
      return 1;
    }
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      // The panels only group controls: their owner is the main window.
      return SendMessageW(GetAncestor(window, GA_ROOT), message, wParam, lParam);
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

LRESULT CALLBACK MainForm::SplitterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDOWN:
      SetCapture(window);
      return 0;
    case WM_MOUSEMOVE:
      if (GetCapture() == window) {
        MainForm* form = FormOf(window);
        POINT at = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        MapWindowPoints(window, form->window_, &at, 1);
        form->panel4Width_ = std::clamp(static_cast<int>(at.x), 60, kClientWidth - 200);
        form->LayoutSettingsArea();
      }
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == window) ReleaseCapture();
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

LRESULT MainForm::ControlColour(HDC dc, HWND control) {
  HWND parent = GetParent(control);
  HBRUSH brush = reinterpret_cast<HBRUSH>(GetWindowLongPtrW(parent, GWLP_USERDATA));
  if (parent == window_ || brush == nullptr) brush = faceBrush_;
  const int id = GetDlgCtrlID(control);
  SetTextColor(dc, kNavy);
  if (id == kCbIkona || id == kCbPAzi) {
    // Bold navy text on a pale background.
    SetBkColor(dc, RGB(255, 255, 225));
    return reinterpret_cast<LRESULT>(paleBrush_);
  }
  SetBkMode(dc, TRANSPARENT);
  LOGBRUSH colour = {};
  GetObjectW(brush, sizeof colour, &colour);
  SetBkColor(dc, colour.lbColor);
  return reinterpret_cast<LRESULT>(brush);
}

namespace {

// --- Layout ------------------------------------------------------------------------

enum class Band { kTop, kPanel4, kPanel5, kReport, kBottom };

// One control of the main window; coordinates are within its band.
struct ControlLayout {
  Band band;
  const wchar_t* className;
  const char* text;  // UTF-8
  DWORD style;
  int x, y, width, height;
  int id;
  bool bold;
  DWORD exStyle = 0;
};

constexpr DWORD kLabelStyle = WS_VISIBLE | SS_LEFT;
constexpr DWORD kButtonStyle = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kEditStyle = WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
constexpr DWORD kCheckStyle = WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX | BS_MULTILINE;
constexpr bool kBold = true;
constexpr bool kNormal = false;

const ControlLayout kControlLayout[] = {
    // The printer's identity.
    {Band::kTop, L"STATIC", "", kLabelStyle, 12, 12, 100, 18, kLbInfo, kNormal},
    {Band::kTop, L"STATIC", "", kLabelStyle, 12, 38, 100, 18, kLbInfo1, kNormal},
    {Band::kTop, L"STATIC", "", kLabelStyle, 12, 64, 100, 18, kLbInfo2, kNormal},
    {Band::kTop, L"STATIC", "<сер. No>", kLabelStyle, 120, 12, 480, 18, kLb1, kBold},
    {Band::kTop, L"STATIC", "<ФПNo>", kLabelStyle, 120, 38, 480, 18, kLb2, kBold},
    {Band::kTop, L"STATIC", "<   б   у   л   с   т   а   т  >", kLabelStyle, 120, 64, 480, 18, kLb3,
     kBold},
    // The settings.
    {Band::kPanel4, L"BUTTON", "Показвай като икона при стартиране", kCheckStyle, 8, 12, 170, 40,
     kCbIkona, kBold},
    {Band::kPanel4, L"BUTTON", "Запазва обработените файлове", kCheckStyle, 8, 64, 170, 40, kCbPAzi,
     kBold},
    {Band::kPanel5, L"STATIC", "Директория за следене", kLabelStyle, 8, 6, 300, 16, kLabel1,
     kNormal},
    {Band::kPanel5, L"EDIT", "", kEditStyle, 8, 22, 370, 21, kDe, kNormal, WS_EX_CLIENTEDGE},
    {Band::kPanel5, L"BUTTON", "...", kButtonStyle, 382, 22, 26, 21, kDeBrowse, kNormal},
    {Band::kPanel5, L"STATIC", "Следят се файловете започващи с:", kLabelStyle, 8, 50, 220, 16,
     kLabel2, kNormal},
    {Band::kPanel5, L"EDIT", "", kEditStyle, 8, 66, 150, 21, kEdFilePatern, kNormal,
     WS_EX_CLIENTEDGE},
    {Band::kPanel5, L"STATIC", "(при празно се следят всички файлове)", kLabelStyle, 166, 69, 250,
     16, kLabel3, kNormal},
    {Band::kPanel5, L"STATIC",
     "Време за проверка за наличие на нови файлове в указаната папка в милисекунди", kLabelStyle, 8,
     96, 300, 30, kLabel4, kNormal},
    {Band::kPanel5, L"EDIT", "1000", kEditStyle | ES_NUMBER, 316, 100, 90, 21, kEdVreme, kNormal,
     WS_EX_CLIENTEDGE},
    {Band::kPanel5, L"STATIC", "Оператор", kLabelStyle, 8, 140, 60, 16, kLabel5, kNormal},
    {Band::kPanel5, L"EDIT", "1", kEditStyle | ES_NUMBER, 70, 137, 60, 21, kEdOperator, kNormal,
     WS_EX_CLIENTEDGE},
    {Band::kPanel5, L"STATIC", "Парола", kLabelStyle, 150, 140, 50, 16, kLabel6, kNormal},
    // The password is shown masked; Fisk.ini keeps it as its format has it.
    {Band::kPanel5, L"EDIT", "", kEditStyle | ES_PASSWORD, 205, 137, 120, 21, kEdPass, kNormal,
     WS_EX_CLIENTEDGE},
    // Never shown: it mirrors useDosCodeTable.
    {Band::kPanel5, L"BUTTON", "Използва кодова таблица на DOS", WS_TABSTOP | BS_AUTOCHECKBOX, 8,
     172, 220, 18, kCbDOS, kNormal},
    // The reports.
    {Band::kReport, L"BUTTON", "Дневен Отчет с Нулиране", kButtonStyle, 8, 8, 196, 30, kBtnDOSN,
     kBold},
    {Band::kReport, L"BUTTON", "Дневен Отчет\u00A0без Нулиране", kButtonStyle, 212, 8, 196, 30,
     kBtnDOBNS, kBold},
    {Band::kReport, L"BUTTON", "Периодичен Отчет", kButtonStyle, 416, 8, 196, 30, kBtnPO, kBold},
    {Band::kReport, L"BUTTON", "Тип отчет", WS_VISIBLE | BS_GROUPBOX, 8, 46, 130, 88, kRg1,
     kNormal},
    {Band::kReport, L"BUTTON", "Съкратен", WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON,
     20, 70, 100, 20, kRg1Short, kNormal},
    {Band::kReport, L"BUTTON", "Пълен", WS_VISIBLE | BS_AUTORADIOBUTTON, 20, 98, 100, 20, kRg1Full,
     kNormal},
    {Band::kReport, L"STATIC", "от дата:", kLabelStyle, 150, 58, 60, 16, kLabel7, kNormal},
    {Band::kReport, L"EDIT", "", kEditStyle | WS_GROUP, 212, 54, 100, 21, kDe1, kNormal,
     WS_EX_CLIENTEDGE},
    {Band::kReport, L"STATIC", "до дата:", kLabelStyle, 322, 58, 60, 16, kLabel8, kNormal},
    {Band::kReport, L"EDIT", "", kEditStyle, 384, 54, 100, 21, kDe2, kNormal, WS_EX_CLIENTEDGE},
    {Band::kReport, L"BUTTON", "Oтчет", kButtonStyle, 496, 52, 116, 26, kBtnFP, kBold},
    {Band::kReport, L"STATIC", "от блок:", kLabelStyle, 150, 100, 60, 16, kLabel9, kNormal},
    {Band::kReport, L"EDIT", "1", kEditStyle | ES_NUMBER, 212, 96, 100, 21, kEdBlock1, kNormal,
     WS_EX_CLIENTEDGE},
    {Band::kReport, L"STATIC", "до блок:", kLabelStyle, 322, 100, 60, 16, kLabel10, kNormal},
    {Band::kReport, L"EDIT", "1", kEditStyle | ES_NUMBER, 384, 96, 100, 21, kEdBlock2, kNormal,
     WS_EX_CLIENTEDGE},
    {Band::kReport, L"BUTTON", "Oтчет", kButtonStyle, 496, 94, 116, 26, kBtnFPBlock, kBold},
    // The actions.
    {Band::kBottom, L"BUTTON", "Минимизирай до икона", kButtonStyle, 8, 7, 170, 28, kBtnHide,
     kNormal},
    {Band::kBottom, L"BUTTON", "Запази настройки", kButtonStyle, 318, 7, 140, 28, kBitBtn1,
     kNormal},
    {Band::kBottom, L"BUTTON", "Затвори програмата", kButtonStyle, 466, 7, 146, 28, kBtnClose,
     kNormal},
};

}  // namespace

// --- Controls -------------------------------------------------------------------

HWND MainForm::AddControl(HWND parent, const wchar_t* className, const char* utf8Text, DWORD style,
                          int x, int y, int width, int height, int id, HFONT font, DWORD exStyle) {
  HWND control = CreateWindowExW(
      exStyle, className, WideFromUtf8(utf8Text).c_str(), WS_CHILD | style, x, y, width, height,
      parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

HWND MainForm::AddPanel(HWND parent, int x, int y, int width, int height, int id, HBRUSH brush) {
  // No WS_CLIPCHILDREN: a group box paints only its frame, the panel the rest.
  HWND panel =
      CreateWindowExW(0, kPanelClass, L"", WS_CHILD | WS_VISIBLE, x, y, width, height, parent,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
  SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(brush));
  return panel;
}

namespace {

struct ControlSearch {
  int id;
  HWND found;
};

BOOL CALLBACK FindControl(HWND child, LPARAM data) {
  auto* search = reinterpret_cast<ControlSearch*>(data);
  if (GetDlgCtrlID(child) != search->id) return TRUE;
  search->found = child;
  return FALSE;
}

}  // namespace

HWND MainForm::Control(int id) const {
  ControlSearch search{id, nullptr};
  EnumChildWindows(window_, FindControl, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string MainForm::Text(int id) const {
  HWND control = Control(id);
  const int length = GetWindowTextLengthW(control);
  std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
  const int copied = GetWindowTextW(control, buffer.data(), length + 1);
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

void MainForm::CreateControls() {
  font_ =
      CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, RUSSIAN_CHARSET, OUT_DEFAULT_PRECIS,
                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
  boldFont_ =
      CreateFontW(-11, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, RUSSIAN_CHARSET, OUT_DEFAULT_PRECIS,
                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
  whiteBrush_ = CreateSolidBrush(RGB(255, 255, 255));
  greenBrush_ = CreateSolidBrush(RGB(192, 220, 192));
  paleBrush_ = CreateSolidBrush(RGB(255, 255, 225));
  faceBrush_ = GetSysColorBrush(COLOR_BTNFACE);

  // The bands, then their controls: each band's controls in the table's order, which
  // is also the tab order.
  HWND top = AddPanel(window_, 0, 0, kClientWidth, kTopBandHeight, kTopBand, faceBrush_);
  // The settings area: Panel4 | Splitter1 | Panel5.
  HWND panel4 =
      AddPanel(window_, 0, kSettingsTop, panel4Width_, kSettingsHeight, kPanel4, whiteBrush_);
  CreateWindowExW(0, kSplitterClass, L"", WS_CHILD | WS_VISIBLE, panel4Width_, kSettingsTop,
                  kSplitterWidth, kSettingsHeight, window_,
                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(kSplitter1)), instance_, nullptr);
  const int panel5Left = panel4Width_ + kSplitterWidth;
  HWND panel5 = AddPanel(window_, panel5Left, kSettingsTop, kClientWidth - panel5Left,
                         kSettingsHeight, kPanel5, greenBrush_);
  HWND report = AddPanel(window_, 0, kSettingsTop + kSettingsHeight, kClientWidth,
                         kReportBandHeight, kPnlSPravki, faceBrush_);
  // The actions actHide, actSaveNAstroiki and actClose.
  HWND bottom = AddPanel(window_, 0, kClientHeight - kBottomBandHeight, kClientWidth,
                         kBottomBandHeight, kBottomBand, faceBrush_);

  const HWND bands[] = {top, panel4, panel5, report, bottom};
  for (const ControlLayout& control : kControlLayout) {
    AddControl(bands[static_cast<int>(control.band)], control.className, control.text,
               control.style, control.x, control.y, control.width, control.height, control.id,
               control.bold ? boldFont_ : font_, control.exStyle);
  }
  SetChecked(kRg1Short, true);
}

void MainForm::LayoutSettingsArea() {
  const int panel5Left = panel4Width_ + kSplitterWidth;
  HDWP positions = BeginDeferWindowPos(3);
  positions = DeferWindowPos(positions, Control(kPanel4), nullptr, 0, kSettingsTop, panel4Width_,
                             kSettingsHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  positions = DeferWindowPos(positions, Control(kSplitter1), nullptr, panel4Width_, kSettingsTop,
                             kSplitterWidth, kSettingsHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  positions =
      DeferWindowPos(positions, Control(kPanel5), nullptr, panel5Left, kSettingsTop,
                     kClientWidth - panel5Left, kSettingsHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  EndDeferWindowPos(positions);
}

// --- Notification-area icon -------------------------------------------------------

void MainForm::AddTrayIcon() {
  // The first and smallest layout of the record: 88 bytes, single-byte tip.
  NOTIFYICONDATAA data = {};
  data.cbSize = NOTIFYICONDATAA_V1_SIZE;
  data.hWnd = window_;
  data.uID = 0;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kIconMessage;
  data.hIcon = smallIcon_ != nullptr ? smallIcon_ : icon_;
  // The tip field holds 63 bytes and the terminating zero; a longer title is cut.
  const std::string tip = Cp1251FromWide(title_).substr(0, sizeof data.szTip - 1);
  std::memcpy(data.szTip, tip.c_str(), tip.size() + 1);
  trayIconAdded_ = Shell_NotifyIconA(NIM_ADD, &data) != FALSE;
}

void MainForm::SetTrayTip(const std::string& cp1251) {
  if (!trayIconAdded_) return;
  NOTIFYICONDATAA data = {};
  data.cbSize = NOTIFYICONDATAA_V1_SIZE;
  data.hWnd = window_;
  data.uID = 0;
  data.uFlags = NIF_TIP;
  const std::string tip = cp1251.substr(0, sizeof data.szTip - 1);
  std::memcpy(data.szTip, tip.c_str(), tip.size() + 1);
  Shell_NotifyIconA(NIM_MODIFY, &data);
}

void MainForm::PrinterReadinessChanged(bool ready, const std::string& text) {
  const std::string title = Cp1251FromWide(title_);
  SetTrayTip(ready ? title : title + ": " + text);
  if (ready) {
    printerNotice_.clear();
    return;
  }
  printerNotice_ = text;
  PostMessageW(window_, kPrinterNotReadyMessage, 0, 0);
}

void MainForm::DeleteTrayIcon() {
  NOTIFYICONDATAA data = {};
  data.cbSize = NOTIFYICONDATAA_V1_SIZE;
  data.hWnd = window_;
  data.uID = 0;
  Shell_NotifyIconA(NIM_DELETE, &data);
  trayIconAdded_ = false;
}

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

// --- Start and end ------------------------------------------------------------------

void MainForm::FormCreate() {
  CreateControls();
  AddTrayIcon();  // stays for the whole run, whatever ShowAsTrayIcon says
  SetTimerInterval(1000);
  Win32ServerInstallation installation;
  CheckServerInstalled(installation, ui_);
  PostMessageW(window_, kStartUpMessage, 1, 1);
}

void MainForm::StartUpMessage() {
  iniPath_ = ProgramDirectory() / "Fisk.ini";
  // InitProcessingState: the bridge reads and writes its numbers with "." whatever
  // the regional settings; its number routines never consult the locale, and the C
  // library's numeric locale stays "C".
  std::setlocale(LC_NUMERIC, "C");
  bridge_.SetDeviceConnected(false);

  const bool connected = ConnectToDevice();
  if (!printer_) return;  // the object could not be made: the program is ending
  WatchDirectory();
  if (connected) {
    if (!bridge_.settings().showAsTrayIcon) {
      ShowWindow(window_, SW_SHOW);
      SetForegroundWindow(window_);
    }
  } else {
    ShowWindow(window_, SW_SHOW);
    SetForegroundWindow(window_);
  }
}

bool MainForm::ConnectToDevice() {
  LoadSettings();
  // One bridge per watched directory: a second copy says so and ends.
  if (bridge_.ClaimWatchedDirectory() == LockOutcome::HeldByOther) {
    ui_.ShowMessage(text::DirectoryHeldByOther(bridge_.settings().watchedDirectory),
                    MessageKind::Error);
    PostQuitMessage(kExitDirectoryHeldByOther);
    return false;
  }
  try {
    printer_ = DispatchPrinter::Create(kServerProgId);
  } catch (const std::exception&) {
    ui_.ShowMessage(text::ObjectCreateFailed(), MessageKind::Information);
    PostQuitMessage(0);
    return false;
  }
  bridge_.SetPrinter(printer_.get());
  DeviceIdentity identity;
  // Connects device 0, closes a receipt left open, reads the identity and lets the
  // code-table probe decide useDosCodeTable. A failure after the connection leaves the
  // bridge connected with the design texts of the labels.
  if (!bridge_.StartUp(identity)) return false;
  SetText(kLbInfo, text::DeviceSerialLabel());
  SetText(kLbInfo1, text::MemorySerialLabel());
  SetText(kLbInfo2, text::TaxNumberLabel());
  SetText(kLb1, identity.deviceSerial);
  SetText(kLb2, identity.memorySerial);
  SetText(kLb3, "<" + identity.taxNumber + ">");
  SetChecked(kCbDOS, bridge_.settings().useDosCodeTable);
  return true;
}

void MainForm::FormDestroy() {
  Guarded([&] { WriteWindowState(); });
  Guarded([&] { SaveSettings(); });
  if (timerRunning_) KillTimer(window_, kTimer1);
  timerRunning_ = false;
  DeleteTrayIcon();
}

// --- Settings -----------------------------------------------------------------------

void MainForm::LoadSettings() {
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
  bridge_.settings() = SettingsFromControls(controls, bridge_.settings());
  WriteSettings(iniPath_, bridge_.settings());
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

// --- Window-state store -------------------------------------------------------------

void MainForm::ReadWindowState() {
  WindowState state;
  if (!stateStore_.Read(state)) return;
  SetWindowPos(window_, nullptr, state.left, state.top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  SetChecked(kCbIkona, state.ikona);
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
  state.windowState = IsIconic(window_) ? 1 : IsZoomed(window_) ? 2 : 0;
  state.ikona = Checked(kCbIkona);
  HWND focus = GetFocus();
  state.activeControl = focus != nullptr && IsChild(window_, focus) ? GetDlgCtrlID(focus) : 0;
  stateStore_.Write(state);
}

// --- Polling, buttons -----------------------------------------------------------------

void MainForm::WatchDirectory() {
  // The directory may have been changed in the settings, or made, since the last look.
  const std::wstring directory = WideFromCp1251(bridge_.settings().watchedDirectory);
  if (notifier_.directory() != directory)
    notifier_.Start(directory, window_, kDirectoryChangedMessage);
}

void MainForm::Timer1Timer() {
  WatchDirectory();
  bridge_.Tick();
}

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
