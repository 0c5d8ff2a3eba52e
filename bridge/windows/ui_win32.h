// The bridge's messages as message boxes.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "bridge/core/platform.h"

namespace kestrell {

// UTF-16 of a UTF-8 literal, for the window's own captions.
std::wstring WideFromUtf8(const char* utf8);
std::wstring WideFromCp1251(const std::string& cp1251);
std::string Cp1251FromWide(const std::wstring& wide);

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

 private:
  std::wstring caption_;
};

}  // namespace kestrell
