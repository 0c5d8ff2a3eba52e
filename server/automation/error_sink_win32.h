// The Windows form of failure reporting: automation error information for the
// caller and an entry in the event log.
#pragma once

#include <string>

#include "server/link/status.h"

namespace tallerin {

constexpr const char* kEventSourceName = "Tallerin";
constexpr const wchar_t* kErrorSourceProgId = L"Tallerin.Morvel.2";

class Win32ErrorSink final : public ErrorSink {
 public:
  // Sets the calling thread's error information: description = text (converted from
  // code page 1251), source = the class's ProgID, null interface identifier.
  void SetErrorInfoText(const std::string& text) override;
  // One entry in the "Tallerin" source, category 0, event 0, the text as its one
  // insertion string. A failure here is silent and changes no call's result.
  void LogEvent(EventType type, const std::string& text) override;
};

}  // namespace tallerin
