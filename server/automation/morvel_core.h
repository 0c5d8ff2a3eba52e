// The members of the Morvel automation object, in portable form: one client's
// connection to one printer of the device list, its last reply, and the command
// language on them. The COM object wraps this and turns false into E_FAIL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/automation/command_language.h"
#include "server/link/device_link.h"
#include "server/link/device_list.h"
#include "server/link/status.h"

namespace tallerin {

constexpr std::size_t kConnectedSerialLength = 45;

class MorvelCore {
 public:
  // `version`: the server's version text for iversion (code page 1251).
  MorvelCore(DeviceList& devices, ErrorSink& errors, std::string version)
      : devices_(devices),
        errors_(errors),
        version_(std::move(version)),
        language_(link_, lastReply_, errors_) {}

  int32_t devices() const { return int32_t(devices_.Count()); }
  std::u16string deviceserial(int32_t number) const;
  std::u16string memoryserial(int32_t number) const;
  std::u16string taxnumber(int32_t devno) const;
  bool ConnectToDeviceNumber(int32_t devno);
  bool ExecuteCommand(std::u16string_view cmd, int32_t& result);
  int32_t status() const;
  int32_t fmstatus() const;
  bool errorstate(int32_t& value) { return language_.ErrorState(value); }
  bool isOpen(int32_t& value) { return language_.IsOpen(value); }
  bool CloseAll(int32_t& result);
  std::u16string iversion() const;
  bool RescanDevices(int32_t& count);
  std::u16string lastresult() const { return language_.LastResult(); }
  bool ConnectToDeviceSerial(std::u16string_view) { return true; }

  // For tests and the trace.
  const DeviceLink& Link() const { return link_; }
  int32_t DeviceIndex() const { return deviceIndex_; }
  const std::string& ConnectedSerial() const { return connectedSerial_; }

 private:
  DeviceList& devices_;
  ErrorSink& errors_;
  const std::string version_;
  std::string connectedSerial_;
  DeviceReply lastReply_;
  DeviceLink link_;
  int32_t deviceIndex_ = -1;
  CommandLanguage language_;
};

}  // namespace tallerin
