// Control identifiers of the main window, with the controls' names. The window
// creates its controls with these identifiers; kestrell-drive finds a control by
// its name through the same table.
#pragma once

#include <cstring>

namespace kestrell::form {

enum ControlId : int {
  kLbInfo = 1001,
  kLbInfo1,
  kLbInfo2,
  kLb1,
  kLb2,
  kLb3,
  kPanel4,
  kPanel5,
  kSplitter1,
  kCbIkona,
  kCbPAzi,
  kLabel1,
  kDe,
  kDeBrowse,
  kLabel2,
  kEdFilePatern,
  kLabel3,
  kLabel4,
  kEdVreme,
  kLabel5,
  kEdOperator,
  kLabel6,
  kEdPass,
  kCbDOS,
  kPnlSPravki,
  kBtnDOSN,
  kBtnDOBNS,
  kBtnPO,
  kRg1,
  kRg1Short,
  kRg1Full,
  kLabel7,
  kDe1,
  kLabel8,
  kDe2,
  kBtnFP,
  kLabel9,
  kEdBlock1,
  kLabel10,
  kEdBlock2,
  kBtnFPBlock,
  kBtnHide,
  kBitBtn1,
  kBtnClose,
  kTopBand,
  kBottomBand,
};

struct ControlName {
  const char* name;
  int id;
};

inline constexpr ControlName kControlNames[] = {
    {"lbInfo", kLbInfo},
    {"lbInfo1", kLbInfo1},
    {"lbInfo2", kLbInfo2},
    {"lb1", kLb1},
    {"lb2", kLb2},
    {"lb3", kLb3},
    {"Panel4", kPanel4},
    {"Panel5", kPanel5},
    {"Splitter1", kSplitter1},
    {"cbIkona", kCbIkona},
    {"cbPAzi", kCbPAzi},
    {"Label1", kLabel1},
    {"de", kDe},
    {"deBrowse", kDeBrowse},
    {"Label2", kLabel2},
    {"edFilePatern", kEdFilePatern},
    {"Label3", kLabel3},
    {"Label4", kLabel4},
    {"edVreme", kEdVreme},
    {"Label5", kLabel5},
    {"edOperator", kEdOperator},
    {"Label6", kLabel6},
    {"edPass", kEdPass},
    {"cbDOS", kCbDOS},
    {"pnlSPravki", kPnlSPravki},
    {"btnDOSN", kBtnDOSN},
    {"btnDOBNS", kBtnDOBNS},
    {"btnPO", kBtnPO},
    {"rg1", kRg1},
    {"rg1Short", kRg1Short},
    {"rg1Full", kRg1Full},
    {"Label7", kLabel7},
    {"de1", kDe1},
    {"Label8", kLabel8},
    {"de2", kDe2},
    {"btnFP", kBtnFP},
    {"Label9", kLabel9},
    {"edBlock1", kEdBlock1},
    {"Label10", kLabel10},
    {"edBlock2", kEdBlock2},
    {"btnFPBlock", kBtnFPBlock},
    {"btnHide", kBtnHide},
    {"BitBtn1", kBitBtn1},
    {"btnClose", kBtnClose},
    {"TopBand", kTopBand},
    {"BottomBand", kBottomBand},
};

inline const char* ControlNameOf(int id) {
  for (const ControlName& c : kControlNames) {
    if (c.id == id) return c.name;
  }
  return "";
}

inline int ControlIdOf(const char* name) {
  for (const ControlName& c : kControlNames) {
    if (std::strcmp(c.name, name) == 0) return c.id;
  }
  return 0;
}

// The window's class and caption, and its private messages.
inline constexpr const wchar_t* kMainFormClass = L"TMainForm";
inline constexpr const wchar_t* kMainFormCaption = L"FPPelora";
// The size of the main window's client area.
inline constexpr int kClientWidth = 620;
inline constexpr int kClientHeight = 480;
inline constexpr unsigned kIconMessage = 0x0400 + 1;     // WM_USER + 1, from the notification area
inline constexpr unsigned kStartUpMessage = 0x0400 + 2;  // WM_USER + 2, posted once at creation
// Exit code of a second copy on a directory another copy watches.
inline constexpr int kExitDirectoryHeldByOther = 3;
// Posted when the printer stops being ready, so that its box opens outside the pass.
inline constexpr unsigned kPrinterNotReadyMessage = 0x0400 + 3;
// Posted when an entry of the watched directory changes: a pass runs at once.
inline constexpr unsigned kDirectoryChangedMessage = 0x0400 + 4;
// Posted with a message of a pass, so that its box opens after the pass.
inline constexpr unsigned kNoticeMessage = 0x0400 + 5;
// Posted from an HTTP thread when the door queued a task: a pass runs at once.
inline constexpr unsigned kTaskQueuedMessage = 0x0400 + 6;
// Exit code when the HTTP door's settings are refused or it cannot listen.
inline constexpr int kExitHttpDoorRefused = 2;

}  // namespace kestrell::form
