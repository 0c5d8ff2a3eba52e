// The bridge's messages as message boxes.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "bridge/core/platform.h"
#include "common/wide_text_win32.h"

namespace kestrell {

// The window's captions are UTF-8 literals; its texts are code page 1251.
using tallerin::Cp1251FromWide;
using tallerin::WideFromCp1251;
using tallerin::WideFromUtf8;

class Win32Ui : public BridgeUi {
 public:
  // caption: the application's title, shown in every box's title bar.
  explicit Win32Ui(std::wstring caption) : caption_(std::move(caption)) {}

  void ShowMessage(const std::string& text, MessageKind kind) override;
  bool AskYesNo(const std::string& text) override;
  // Hands the change to the main window, which shows it in the icon's tip and in
  // one message box shown outside the pass.
  void PrinterReadinessChanged(bool ready, const std::string& text) override;
  std::function<void(bool ready, const std::string& text)> onReadinessChanged;
  // Hands a pass's message to the main window, which shows it after the pass.
  void Notify(const std::string& text, MessageKind kind) override;
  std::function<void(const std::string& text, MessageKind kind)> onNotice;
  void PrinterIdentified(const DeviceIdentity& identity) override;
  std::function<void(const DeviceIdentity& identity)> onIdentified;

 private:
  std::wstring caption_;
};

}  // namespace kestrell
