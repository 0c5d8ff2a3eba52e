// One printer on a local serial device, driven in-process through the command
// language: what the native tools use instead of the automation server.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "server/link/collecting_error_sink.h"
#include "server/automation/command_language.h"
#include "server/link/device_identity.h"
#include "server/link/device_link.h"

namespace tallerin {

class LocalPrinter {
 public:
  LocalPrinter();
  // For tests: a port on a backend of their own.
  explicit LocalPrinter(std::shared_ptr<SerialPort> port);
  ~LocalPrinter();

  // Opens the device at 9600 baud; false with a code page 1251 message in LastError().
  bool Open(const std::string& device);
  bool ExecuteCommand(std::u16string_view text);
  bool CloseAll();
  bool IsOpen(int& value);
  bool ErrorState(int& value);
  std::u16string LastResult() const;
  const DeviceReply& LastReply() const { return lastReply_; }
  // Device serial, fiscal-memory serial and tax number, read as the server's probe does.
  bool ReadIdentity(std::string& deviceSerial, std::string& memorySerial, std::string& taxNumber);
  // Code page 1251 text of the last failure.
  const std::string& LastError() const { return errors_.ErrorInfo(); }
  DeviceLink& Link() { return link_; }

 private:
  std::shared_ptr<SerialPort> port_;
  DeviceLink link_;
  DeviceReply lastReply_;
  CollectingErrorSink errors_;
  CommandLanguage language_;
};

}  // namespace tallerin
