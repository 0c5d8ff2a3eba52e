// The members of the Morvel automation object, in portable form: one client's
// connection to one printer of the device list, and the printer session on it.
// Text is code page 1251; the COM object wraps this, converts text to and from
// UTF-16 and turns false into E_FAIL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/automation/printer_session.h"
#include "server/link/device_list.h"

namespace tallerin {

constexpr std::size_t kConnectedSerialLength = 45;

class MorvelCore {
 public:
  // `version`: the server's version text (code page 1251).
  MorvelCore(DeviceList& devices, ErrorSink& errors, std::string version)
      : devices_(devices), errors_(errors), version_(std::move(version)), session_(errors) {}

  int32_t DeviceCount() const { return int32_t(devices_.Count()); }
  // Empty for a number the device list does not have.
  std::string DeviceSerial(int32_t number) const;
  std::string MemorySerial(int32_t number) const;
  std::string TaxNumber(int32_t number) const;
  bool ConnectToDeviceNumber(int32_t number);
  bool ExecuteCommand(std::string_view command, int32_t& result);
  int32_t Status() const { return session_.Status(); }
  int32_t FiscalMemoryStatus() const { return session_.FiscalMemoryStatus(); }
  bool ErrorState(int32_t& value) { return session_.ErrorState(value); }
  bool IsOpen(int32_t& value) { return session_.IsOpen(value); }
  bool CloseAll(int32_t& result);
  const std::string& Version() const { return version_; }
  bool RescanDevices(int32_t& count);
  std::string LastResult() const { return session_.LastResult(); }
  bool ConnectToDeviceSerial(std::string_view) { return true; }

  // For tests and the trace.
  const DeviceLink& Link() const { return session_.Link(); }
  int32_t DeviceIndex() const { return deviceIndex_; }
  const std::string& ConnectedSerial() const { return connectedSerial_; }

 private:
  DeviceList& devices_;
  ErrorSink& errors_;
  const std::string version_;
  std::string connectedSerial_;
  int32_t deviceIndex_ = -1;
  PrinterSession session_;
};

}  // namespace tallerin
