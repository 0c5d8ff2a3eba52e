// One printer on a local serial device, driven in-process through a printer
// session: what the native tools use instead of the automation server. Text is
// code page 1251.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "server/automation/printer_session.h"
#include "server/link/collecting_error_sink.h"

namespace tallerin {

class LocalPrinter {
 public:
  LocalPrinter();
  // For tests: a port on a backend of their own.
  explicit LocalPrinter(std::shared_ptr<SerialPort> port);
  ~LocalPrinter();

  // Opens the device at 9600 baud; false with a code page 1251 message in LastError().
  bool Open(const std::string& device);
  bool ExecuteCommand(std::string_view text);
  bool CloseAll();
  bool IsOpen(int32_t& value);
  bool ErrorState(int32_t& value);
  std::string LastResult() const { return session_.LastResult(); }
  int32_t Status() const { return session_.Status(); }
  int32_t FiscalMemoryStatus() const { return session_.FiscalMemoryStatus(); }
  const DeviceReply& LastReply() const { return session_.LastReply(); }
  // Device serial, fiscal-memory serial and tax number, read as the server's probe does.
  bool ReadIdentity(std::string& deviceSerial, std::string& memorySerial, std::string& taxNumber);
  // Code page 1251 text of the last failure.
  const std::string& LastError() const { return errors_.ErrorInfo(); }
  DeviceLink& Link() { return session_.Link(); }

 private:
  std::shared_ptr<SerialPort> port_;
  CollectingErrorSink errors_;
  PrinterSession session_{errors_};
};

}  // namespace tallerin
