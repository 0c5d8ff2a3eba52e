// The main window's look: its bands and controls from one table, the band and
// splitter window classes, and the colours of the controls.
#include "bridge/windows/main_form_win32.h"

#include <algorithm>

#include "bridge/windows/main_form_controls.h"

namespace kestrell {

namespace {

using namespace form;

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

MainForm* FormOf(HWND window) {
  HWND root = GetAncestor(window, GA_ROOT);
  return reinterpret_cast<MainForm*>(
      GetWindowLongPtrW(root != nullptr ? root : window, GWLP_USERDATA));
}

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

// Registers the panel class and the splitter class, and returns false as soon as either
// registration fails. The splitter class copies every field of the panel class and then swaps in
// its own procedure, cursor, background and name. The panel class leaves hbrBackground empty
// because PanelProc paints its background itself.
bool MainForm::RegisterBandClasses() {
  WNDCLASSEXW panelClass = {};
  panelClass.cbSize = sizeof panelClass;
  panelClass.lpfnWndProc = PanelProc;
  panelClass.hInstance = instance_;
  panelClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  panelClass.lpszClassName = kPanelClass;
  if (!RegisterClassExW(&panelClass)) return false;

  WNDCLASSEXW splitterClass = panelClass;
  splitterClass.lpfnWndProc = SplitterProc;
  splitterClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32644));  // IDC_SIZEWE
  // The splitter gets no brush in its user data, so default erasing paints it with the button-face
  // colour given here; the +1 follows the system-colour convention for class brushes.
  splitterClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  splitterClass.lpszClassName = kSplitterClass;
  if (!RegisterClassExW(&splitterClass)) return false;

  return true;
}

// Window procedure shared by every band panel: it paints the panel's brush and hands control
// traffic to the main window.
LRESULT CALLBACK MainForm::PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // The brush comes from GWLP_USERDATA, which AddPanel sets. Returning 1 tells the system the
    // background is already erased.
    case WM_ERASEBKGND: {
      RECT area;
      GetClientRect(window, &area);
      FillRect(reinterpret_cast<HDC>(wParam), &area,
               reinterpret_cast<HBRUSH>(GetWindowLongPtrW(window, GWLP_USERDATA)));
      return 1;
    }
    // SendMessageW returns the root window's reply, so the brush that ControlColour picks for a
    // WM_CTLCOLOR* request reaches the child control unchanged.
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

// Drags the settings splitter. A button press captures the mouse, each move while captured resizes
// the settings area, and releasing the button ends the drag.
LRESULT CALLBACK MainForm::SplitterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDOWN:
      SetCapture(window);
      return 0;
    case WM_MOUSEMOVE:
      if (GetCapture() == window) {
        MainForm* form = FormOf(window);
        // The coordinates are read through short so they keep their sign: a captured mouse to the
        // left of the splitter gives a negative x, which the unsigned LOWORD alone would turn into
        // a large number.
        POINT at = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        // Converts the point to the main window's client coordinates, the same system in which
        // panel4Width_ and the panels are placed.
        MapWindowPoints(window, form->window_, &at, 1);
        // Keeps Panel4 between 60 and kClientWidth - 200 wide, which leaves Panel5 at least 196
        // after the 4-pixel splitter. For example, a drag to x = 30 gives 60. The whole area is
        // laid out again on every move.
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

// Chooses the text colour, background colour and brush for a control; the brush it returns is the
// reply to a WM_CTLCOLOR* request. It takes the parent panel's stored brush. A control placed
// directly on the main window falls back to the button face, because that window's user data holds
// the MainForm pointer, not a brush. A panel with no brush falls back the same way.
LRESULT MainForm::ControlColour(HDC dc, HWND control) {
  HWND parent = GetParent(control);
  HBRUSH brush = reinterpret_cast<HBRUSH>(GetWindowLongPtrW(parent, GWLP_USERDATA));
  if (parent == window_ || brush == nullptr) brush = faceBrush_;
  const int id = GetDlgCtrlID(control);
  SetTextColor(dc, kNavy);
  // These two checkboxes get a pale background whatever their panel's colour; the colour set here
  // matches paleBrush_.
  if (id == kCbIkona || id == kCbPAzi) {
    // Bold navy text on a pale background.
    SetBkColor(dc, RGB(255, 255, 225));
    return reinterpret_cast<LRESULT>(paleBrush_);
  }
  // The other controls draw their text transparently. The background colour is still set to the
  // brush's own colour, read back through LOGBRUSH, so parts of a control that paint an opaque
  // background match the panel.
  SetBkMode(dc, TRANSPARENT);
  LOGBRUSH colour = {};
  GetObjectW(brush, sizeof colour, &colour);
  SetBkColor(dc, colour.lbColor);
  return reinterpret_cast<LRESULT>(brush);
}

// Creates one child control and gives it a font. WS_CHILD is always added to the style, and the id
// travels in the HMENU argument, as it does for every child window. The text is converted from
// UTF-8 with WideFromUtf8. The font is set without a redraw (FALSE).
HWND MainForm::AddControl(HWND parent, const wchar_t* className, const char* utf8Text, DWORD style,
                          int x, int y, int width, int height, int id, HFONT font, DWORD exStyle) {
  HWND control = CreateWindowExW(
      exStyle, className, WideFromUtf8(utf8Text).c_str(), WS_CHILD | style, x, y, width, height,
      parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

// Creates one band panel and stores its brush in GWLP_USERDATA, where PanelProc and ControlColour
// read it. The panel does not own the brush: the MainForm destructor deletes the created brushes,
// and faceBrush_ is a system brush that is never deleted.
HWND MainForm::AddPanel(HWND parent, int x, int y, int width, int height, int id, HBRUSH brush) {
  // No WS_CLIPCHILDREN: a group box paints only its frame, the panel the rest.
  HWND panel =
      CreateWindowExW(0, kPanelClass, L"", WS_CHILD | WS_VISIBLE, x, y, width, height, parent,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
  SetWindowLongPtrW(panel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(brush));
  return panel;
}

// Builds the fonts, the brushes, the five bands with the splitter, and then every control in
// kControlLayout. It needs window_ to exist already. A height of -11 asks for an 11-unit character
// height rather than cell height. Both fonts differ only in weight.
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
  // The splitter is created here instead of through AddPanel: it stores no brush, and SplitterProc
  // reaches the form through the root window.
  CreateWindowExW(0, kSplitterClass, L"", WS_CHILD | WS_VISIBLE, panel4Width_, kSettingsTop,
                  kSplitterWidth, kSettingsHeight, window_,
                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(kSplitter1)), instance_, nullptr);
  // With the default panel4Width_ of 185, Panel5 starts at 189 and is kClientWidth - 189 wide.
  // LayoutSettingsArea repeats this same sum after each drag.
  const int panel5Left = panel4Width_ + kSplitterWidth;
  HWND panel5 = AddPanel(window_, panel5Left, kSettingsTop, kClientWidth - panel5Left,
                         kSettingsHeight, kPanel5, greenBrush_);
  HWND report = AddPanel(window_, 0, kSettingsTop + kSettingsHeight, kClientWidth,
                         kReportBandHeight, kPnlSPravki, faceBrush_);
  // The actions actHide, actSaveNAstroiki and actClose.
  HWND bottom = AddPanel(window_, 0, kClientHeight - kBottomBandHeight, kClientWidth,
                         kBottomBandHeight, kBottomBand, faceBrush_);

  // Indexed by static_cast<int>(Band), so this order must stay the same as the Band enumerators.
  const HWND bands[] = {top, panel4, panel5, report, bottom};
  for (const ControlLayout& control : kControlLayout) {
    AddControl(bands[static_cast<int>(control.band)], control.className, control.text,
               control.style, control.x, control.y, control.width, control.height, control.id,
               control.bold ? boldFont_ : font_, control.exStyle);
  }
  // Starts the report-type radio pair on its first button.
  SetChecked(kRg1Short, true);
}

// Places Panel4, the splitter and Panel5 from the current panel4Width_, with the same geometry
// CreateControls uses. The three moves are deferred into one batch sized for three windows, so
// they are applied together. Z-order and activation are left untouched.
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

}  // namespace kestrell
