// The bridge's messages as message boxes, and its request to end as the end of
// the message loop.
#pragma once

#include <windows.h>

#include <string>

#include "platform.h"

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
  // Ends the message loop; the main window is destroyed after it, as at every end.
  void RequestTerminate(const std::string& reason) override;

 private:
  std::wstring caption_;
};

}  // namespace kestrell
