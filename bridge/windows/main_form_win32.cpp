// The main window's making, start-up and end.
#include "bridge/windows/main_form_win32.h"

#include <filesystem>

#include "bridge/core/bridge_texts.h"
#include "bridge/http/http_settings.h"
#include "bridge/windows/main_form_controls.h"
#include "common/text_codec.h"
#include "bridge/windows/server_installation_win32.h"

namespace kestrell {

namespace {

using namespace form;

std::wstring ProgramTitle() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name = std::filesystem::path(path).stem().wstring();
  return name.empty() ? L"Kestrell" : name;
}

}  // namespace

MainForm::MainForm(HINSTANCE instance)
    : instance_(instance),
      title_(ProgramTitle()),
      ui_(title_),
      door_([this] { PostMessageW(window_, kTaskQueuedMessage, 0, 0); },
            [this] { return clock_.SteadyMilliseconds(); }),
      factsUi_(ui_, door_.facts()),
      bridge_(BridgeSettings{}, factsUi_, clock_, sleeper_, files_) {
  ui_.onReadinessChanged = [this](bool ready, const std::string& text) {
    PrinterReadinessChanged(ready, text);
  };
  ui_.onNotice = [this](const std::string& text, MessageKind kind) { QueueNotice(text, kind); };
  ui_.onIdentified = [this](const DeviceIdentity& identity) { ShowIdentity(identity); };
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

  if (!RegisterBandClasses()) return false;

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

// --- Start and end ------------------------------------------------------------------

void MainForm::FormCreate() {
  CreateControls();
  // Stays for the whole run, whatever ShowAsTrayIcon says.
  tray_.Add(window_, kIconMessage, smallIcon_ != nullptr ? smallIcon_ : icon_,
            Cp1251FromWide(title_));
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
  if (!StartHttpDoor()) return false;
  try {
    printer_ = DispatchPrinter::Create(kServerProgId);
  } catch (const std::exception&) {
    ui_.ShowMessage(text::ObjectCreateFailed(), MessageKind::Information);
    PostQuitMessage(0);
    return false;
  }
  bridge_.SetPrinter(printer_.get());
  // Connects device 0; then the status with the clean-up of a receipt left open, the
  // identity and the code-table probe, asked again by the ticks while the printer
  // does not answer. The labels keep their design texts until it has
  // (ShowIdentity).
  return bridge_.StartUp();
}

bool MainForm::StartHttpDoor() {
  const BridgeSettings& settings = bridge_.settings();
  if (settings.httpListen.empty()) return true;
  std::optional<std::string> refusal = http::HttpSettingsRefusal(http::HttpSettingsOf(settings));
  if (!refusal) {
    if (const auto failure = door_.Start(bridge_, files_, clock_))
      refusal = settings.httpListen + ": " + tallerin::Cp1251FromUtf8(*failure);
  }
  if (!refusal) return true;
  ui_.ShowMessage(*refusal, MessageKind::Error);
  PostQuitMessage(kExitHttpDoorRefused);
  return false;
}

void MainForm::ShowIdentity(const DeviceIdentity& identity) {
  SetText(kLbInfo, text::DeviceSerialLabel());
  SetText(kLbInfo1, text::MemorySerialLabel());
  SetText(kLbInfo2, text::TaxNumberLabel());
  SetText(kLb1, identity.deviceSerial);
  SetText(kLb2, identity.memorySerial);
  SetText(kLb3, "<" + identity.taxNumber + ">");
  SetChecked(kCbDOS, bridge_.settings().useDosCodeTable);
}

void MainForm::FormDestroy() {
  door_.Stop();
  Guarded([&] { WriteWindowState(); });
  Guarded([&] { SaveSettings(); });
  SetTimerInterval(0);
  tray_.Remove();
}

}  // namespace kestrell
