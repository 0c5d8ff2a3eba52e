// kestrell-drive: works Kestrell's main window from outside, as a user would, by
// window messages: reads the controls and the open message boxes, sets texts, clicks
// buttons, answers boxes, sends the notification-area icon's mouse messages. Used by
// the tests under Wine and by the demo. Prints one JSON object per line (ASCII, other
// characters as \uXXXX); exit code 0, or 1 with a line {"error": ...}.
//
//   kestrell-drive wait [seconds]        until the main window exists
//   kestrell-drive state                 the main window and every named control
//   kestrell-drive boxes                 the message boxes open in Kestrell
//   kestrell-drive answer ok|yes|no [H]  answers the first open message box (or box H)
//   kestrell-drive click NAME            a button's click (WM_COMMAND BN_CLICKED)
//   kestrell-drive set NAME TEXT         a control's text (WM_SETTEXT; edits notify EN_CHANGE)
//   kestrell-drive check NAME 0|1        a check box's state, then its click notification
//   kestrell-drive icon left|right       the icon's WM_LBUTTONDOWN / WM_RBUTTONDOWN
//   kestrell-drive close                 WM_CLOSE to the main window
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "bridge/windows/main_form_controls.h"

namespace {

using namespace kestrell::form;

// Each SendMessageTimeoutW waits at most this many milliseconds, so a hung Kestrell cannot block
// the tool forever.
constexpr UINT kTimeoutMs = 5000;

// Writes straight to the standard output handle, one line per call with no buffering, so every
// JSON object is out before the process ends.
void Put(const std::string& line) {
  const std::string out = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written,
            nullptr);
}

std::string Json(const std::wstring& text) {
  std::string out = "\"";
  for (wchar_t c : text) {
    if (c == L'"' || c == L'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    }
  }
  return out + "\"";
}

// Widens byte by byte; meant for ASCII texts such as control names and error words.
std::string Json(const char* ascii) {
  std::wstring wide;
  for (const char* p = ascii; *p != 0; ++p) wide += static_cast<wchar_t>(*p);
  return Json(wide);
}

int Fail(const std::string& what) {
  Put("{\"error\": " + Json(what.c_str()) + "}");
  return 1;
}

// Looks up by window class only, so the first top-level window of that class is the one used.
HWND MainWindow() { return FindWindowW(kMainFormClass, nullptr); }

// Reads at most 2048 characters. It returns an empty string when the window does not answer within
// the timeout, so a hung control reads as blank text instead of an error.
std::wstring WindowText(HWND window) {
  wchar_t buffer[2048] = {};
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(buffer),
                           SMTO_ABORTIFHUNG, kTimeoutMs, &copied)) {
    return L"";
  }
  return std::wstring(buffer, copied);
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

BOOL CALLBACK CollectChild(HWND child, LPARAM data) {
  reinterpret_cast<std::vector<HWND>*>(data)->push_back(child);
  return TRUE;
}

// EnumChildWindows visits every descendant, not only direct children, so controls inside group
// boxes are found too.
std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> found;
  EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&found));
  return found;
}

// ControlIdOf gives 0 for an unknown name. The first descendant whose ID matches is returned.
HWND ControlByName(HWND main, const std::string& name) {
  const int id = ControlIdOf(name.c_str());
  if (id == 0) return nullptr;
  for (HWND child : Children(main)) {
    if (GetDlgCtrlID(child) == id) return child;
  }
  return nullptr;
}

struct BoxSearch {
  DWORD process;
  std::vector<HWND> found;
};

// Keeps visible top-level windows of Kestrell's own process whose class is the dialog class
// "#32770". Any such dialog counts as a message box.
BOOL CALLBACK CollectBox(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<BoxSearch*>(data);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == search->process && IsWindowVisible(window) && ClassOf(window) == L"#32770") {
    search->found.push_back(window);
  }
  return TRUE;
}

// The process ID comes from the main window, so only dialogs of that process are listed.
std::vector<HWND> MessageBoxes(HWND main) {
  BoxSearch search{0, {}};
  GetWindowThreadProcessId(main, &search.process);
  EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Keeps only the low byte of each character, which is enough for the ASCII command words and
// control names.
std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

// The frame rectangle is in screen coordinates. The client rectangle always starts at 0,0, so its
// right and bottom are its width and height. Controls without a name are skipped. Each named
// control's rectangle is mapped into the main window's client coordinates.
int State(HWND main) {
  RECT frame = {}, client = {};
  GetWindowRect(main, &frame);
  GetClientRect(main, &client);
  std::string line = "{\"visible\": " + std::string(IsWindowVisible(main) ? "true" : "false") +
                     ", \"caption\": " + Json(WindowText(main)) +
                     ", \"left\": " + std::to_string(frame.left) +
                     ", \"top\": " + std::to_string(frame.top) +
                     ", \"width\": " + std::to_string(frame.right - frame.left) +
                     ", \"height\": " + std::to_string(frame.bottom - frame.top) +
                     ", \"clientWidth\": " + std::to_string(client.right) +
                     ", \"clientHeight\": " + std::to_string(client.bottom) + ", \"controls\": {";
  bool first = true;
  for (HWND child : Children(main)) {
    const char* name = ControlNameOf(GetDlgCtrlID(child));
    if (*name == 0) continue;
    RECT r = {};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&r), 2);
    DWORD_PTR check = 0;
    const std::wstring kind = ClassOf(child);
    std::string checked = "null";
    // checked stays null unless the control is a Button that answers BM_GETCHECK in time.
    if (_wcsicmp(kind.c_str(), L"Button") == 0 &&
        SendMessageTimeoutW(child, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, kTimeoutMs, &check)) {
      checked = check == BST_CHECKED ? "true" : "false";
    }
    // "visible" reads the control's own WS_VISIBLE bit. A control inside a hidden parent still
    // reports true.
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    line += std::string(first ? "" : ", ") + Json(name) + ": {\"class\": " + Json(kind) +
            ", \"text\": " + Json(WindowText(child)) + ", \"checked\": " + checked +
            ", \"visible\": " + ((style & WS_VISIBLE) ? "true" : "false") +
            ", \"password\": " + (kind == L"Edit" && (style & ES_PASSWORD) ? "true" : "false") +
            ", \"rect\": [" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " +
            std::to_string(r.right - r.left) + ", " + std::to_string(r.bottom - r.top) + "]}";
    first = false;
  }
  Put(line + "}}");
  return 0;
}

// Prints one line per box. "texts" holds the non-empty Static texts and "buttons" holds the IDs of
// visible buttons. The decimal hwnd is the number that "answer" accepts as H.
int Boxes(HWND main) {
  for (HWND box : MessageBoxes(main)) {
    std::string texts, buttons;
    for (HWND child : Children(box)) {
      const std::wstring kind = ClassOf(child);
      const std::wstring text = WindowText(child);
      if (_wcsicmp(kind.c_str(), L"Static") == 0 && !text.empty()) {
        texts += (texts.empty() ? "" : ", ") + Json(text);
      } else if (_wcsicmp(kind.c_str(), L"Button") == 0 && IsWindowVisible(child)) {
        buttons += std::string(buttons.empty() ? "" : ", ") + std::to_string(GetDlgCtrlID(child));
      }
    }
    Put("{\"hwnd\": " + std::to_string(reinterpret_cast<UINT_PTR>(box)) + ", \"title\": " +
        Json(WindowText(box)) + ", \"texts\": [" + texts + "], \"buttons\": [" + buttons + "]}");
  }
  return 0;
}

}  // namespace

int main() {
  int count = 0;
  // args[0] is the program, so a command needs count of at least 2.
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr || count < 2) return Fail("usage: kestrell-drive COMMAND ...");
  const std::string command = Narrow(args[1]);

  if (command == "wait") {
    // The default wait is 60 seconds. The window is polled every 100 ms until it appears or the
    // deadline passes.
    const double seconds = count > 2 ? _wtof(args[2]) : 60.0;
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    while (MainWindow() == nullptr) {
      if (GetTickCount64() > end) return Fail("no main window");
      Sleep(100);
    }
    Put("{\"window\": true}");
    return 0;
  }

  HWND main = MainWindow();
  if (main == nullptr) return Fail("no main window");

  if (command == "state") return State(main);
  if (command == "boxes") return Boxes(main);
  // Any word other than yes or no answers with IDOK. A given H is only checked with IsWindow, and
  // the click is posted, so the tool does not wait for the box to close.
  if (command == "answer" && count > 2) {
    const std::string which = Narrow(args[2]);
    const int id = which == "yes" ? IDYES : which == "no" ? IDNO : IDOK;
    const std::vector<HWND> boxes = MessageBoxes(main);
    if (boxes.empty()) return Fail("no message box");
    HWND box = boxes.front();
    if (count > 3) {  // a given box
      box = reinterpret_cast<HWND>(static_cast<UINT_PTR>(_wtoi64(args[3])));
      if (!IsWindow(box)) return Fail("no such message box");
    }
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    Put("{\"answered\": " + std::to_string(id) + "}");
    return 0;
  }
  if (command == "icon" && count > 2) {
    // The icon's callback message carries the mouse message in lParam, with wParam 0.
    const LPARAM mouse = Narrow(args[2]) == "right" ? WM_RBUTTONDOWN : WM_LBUTTONDOWN;
    PostMessageW(main, kIconMessage, 0, mouse);
    Put("{\"posted\": true}");
    return 0;
  }
  if (command == "close") {
    PostMessageW(main, WM_CLOSE, 0, 0);
    Put("{\"posted\": true}");
    return 0;
  }
  if ((command == "click" || command == "set" || command == "check") && count > 2) {
    // An unknown name and a name with no matching control both produce the same "no control"
    // error.
    HWND control = ControlByName(main, Narrow(args[2]));
    if (control == nullptr) return Fail("no control " + Narrow(args[2]));
    const int id = GetDlgCtrlID(control);
    // "set" ends after WM_SETTEXT and posts no click. Any change notice comes from the control
    // itself.
    if (command == "set") {
      if (count < 4) return Fail("set NAME TEXT");
      DWORD_PTR ignored = 0;
      if (!SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(args[3]),
                               SMTO_ABORTIFHUNG, kTimeoutMs, &ignored)) {
        return Fail("WM_SETTEXT timed out");
      }
      Put("{\"set\": true}");
      return 0;
    }
    if (command == "check") {
      if (count < 4) return Fail("check NAME 0|1");
      DWORD_PTR ignored = 0;
      // The check state is set first, so the click handler already sees the new state. A timeout
      // here is ignored.
      SendMessageTimeoutW(control, BM_SETCHECK, _wtoi(args[3]) ? BST_CHECKED : BST_UNCHECKED, 0,
                          SMTO_ABORTIFHUNG, kTimeoutMs, &ignored);
    }
    // Posted, not sent: a handler that opens a message box must not hold us.
    PostMessageW(main, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
    Put("{\"posted\": true}");
    return 0;
  }
  // Also reached for click, set, check, answer or icon given without their NAME or argument.
  return Fail("unknown command " + command);
}
