// The printer's status bytes, the messages of failed transactions, and the one way
// in which the server reports a failure: error information for the caller plus an
// event-log entry.
#pragma once

#include <cstdint>
#include <string>

#include "server/link/device_link.h"

namespace tallerin {

enum class EventType : uint16_t { kError = 1, kWarning = 2 };

// Where failures go. The Windows form sets the automation error information and
// writes to the event log; the native tools keep the text for their output.
class ErrorSink {
 public:
  virtual ~ErrorSink() = default;
  // Describes the current call's failure; text in code page 1251.
  virtual void SetErrorInfoText(const std::string& text) = 0;
  // Writes the text whole as the entry's one insertion string, never as a format.
  virtual void LogEvent(EventType type, const std::string& text) = 0;
};

// Summary bits: only these make a call fail.
constexpr uint8_t kSummaryErrorMask = 0x20;  // in status byte 0 and in status byte 4

bool HasSummaryError(const uint8_t status[6]);

// The separator, then each text of a set status bit followed by the separator
// (code page 1251).
std::string StatusText(const uint8_t status[6], const std::string& separator);

// The message of a result code of Transact (code page 1251); empty for 0.
std::string LinkErrorText(int32_t result);

// False for 0; otherwise reports the code's message (error event) and returns true.
bool ReportLinkError(ErrorSink& sink, int32_t result);

// False without a summary bit; otherwise reports the status text (warning event)
// and returns true.
bool ReportStatusError(ErrorSink& sink, const DeviceReply& reply);

}  // namespace tallerin
