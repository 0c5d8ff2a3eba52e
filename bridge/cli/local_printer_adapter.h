// The bridge's Printer on a printer driven in-process over a serial device, for
// kestrell-cli: the same members the windowed bridge calls on the automation
// object, failing with the same texts.
#pragma once

#include <string>

#include "server/automation/local_printer.h"
#include "bridge/core/printer.h"

namespace kestrell::cli {

class LocalPrinterAdapter : public Printer {
 public:
  // Device number 0 is `device`; the serial port is opened by ConnectToDeviceNumber.
  explicit LocalPrinterAdapter(std::string device);

  int ExecuteCommand(const std::string& command) override;
  int IsOpen() override;
  int ErrorState() override;
  int Status() override;
  int FiscalMemoryStatus() override;
  void CloseAll() override;
  void ConnectToDeviceNumber(int device) override;
  std::string DeviceSerial(int device) override;
  std::string MemorySerial(int device) override;
  std::string TaxNumber(int device) override;
  std::string LastResult() override;

 private:
  [[noreturn]] void ThrowLastError() const;
  // The identity is read once, as the server reads it once when it finds a printer.
  void ReadIdentityOnce();

  std::string device_;
  tallerin::LocalPrinter printer_;
  bool identityRead_ = false;
  std::string deviceSerial_;
  std::string memorySerial_;
  std::string taxNumber_;
};

}  // namespace kestrell::cli
