// One connection to one printer: the link, the printer's last reply, and the
// command language on them, with text in code page 1251. The automation object and
// the in-process printer each own one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/automation/command_language.h"
#include "server/link/device_link.h"
#include "server/link/status.h"

namespace tallerin {

class PrinterSession {
 public:
  // Failures are reported to `errors`, which must outlive the session.
  explicit PrinterSession(ErrorSink& errors) : language_(link_, lastReply_, errors) {}
  // The command language refers to the session's own link and reply.
  PrinterSession(const PrinterSession&) = delete;
  PrinterSession& operator=(const PrinterSession&) = delete;

  DeviceLink& Link() { return link_; }
  const DeviceLink& Link() const { return link_; }
  const DeviceReply& LastReply() const { return lastReply_; }
  // After an exchange of the session's own that got no reply: the status reads as none.
  void ForgetLastReply() { lastReply_ = DeviceReply{}; }

  bool ExecuteCommand(std::string_view text) { return language_.ExecuteCommand(text); }
  bool CloseAll() { return language_.CloseAll(); }
  bool ErrorState(int32_t& value) { return language_.ErrorState(value); }
  bool IsOpen(int32_t& value) { return language_.IsOpen(value); }
  std::string LastResult() const { return language_.LastResult(); }

  // Status bytes 0, 1 and 2 of the last reply as bits 0-7, 8-15 and 16-23; all zero
  // before the first reply and after a transaction that got none.
  int32_t Status() const;
  // Status bytes 4 and 5 of the last reply, the fiscal memory's, as bits 0-7, 8-15.
  int32_t FiscalMemoryStatus() const;

 private:
  DeviceLink link_;
  DeviceReply lastReply_;
  CommandLanguage language_;
};

}  // namespace tallerin
