/*
 * Implements the device-list lookups and connection steps of MorvelCore. The serial and tax-number
 * queries read entries of the shared DeviceList. Connecting by number moves that device's open
 * port into the session's link and remembers the device's serial. A rescan then uses that
 * remembered serial to find the same printer in the new list.
 */
#include "server/automation/morvel_core.h"

#include "server/link/messages.h"

namespace tallerin {

std::string MorvelCore::DeviceSerial(int32_t number) const {
  const auto entry = devices_.Entry(number);
  return entry ? entry->DeviceSerial() : std::string();
}

std::string MorvelCore::MemorySerial(int32_t number) const {
  const auto entry = devices_.Entry(number);
  return entry ? entry->MemorySerial() : std::string();
}

std::string MorvelCore::TaxNumber(int32_t number) const {
  const auto entry = devices_.Entry(number);
  // A device without a known tax number and a missing device both give empty text.
  const std::string* tax = entry ? entry->TaxNumber() : nullptr;
  return tax ? *tax : std::string();
}

bool MorvelCore::ConnectToDeviceNumber(int32_t number) {
  std::shared_ptr<SerialPort> port = devices_.OpenDevice(number);
  // The serial is cleared before the port check, so a failed connect leaves no remembered serial
  // for a later rescan.
  connectedSerial_.clear();
  if (!port) {
    errors_.SetErrorInfoText(Cp1251Message(message::kConnectFailed));
    return false;
  }
  if (const auto entry = devices_.Entry(number))
    connectedSerial_ = entry->DeviceSerial().substr(0, kConnectedSerialLength);
  session_.Link().SetPort(std::move(port));
  deviceIndex_ = number;
  return true;
}

bool MorvelCore::ExecuteCommand(std::string_view command, int32_t& result) {
  result = 0;
  return session_.ExecuteCommand(command);
}

bool MorvelCore::CloseAll(int32_t& result) {
  result = 0;
  return session_.CloseAll();
}

bool MorvelCore::RescanDevices(int32_t& count) {
  DeviceLink& link = session_.Link();
  // The link gives up its port first, because the rescan closes every port of the old list.
  link.ExchangePort(nullptr);
  // The rescan closes every port of the current list, ours included, before it probes.
  count = int32_t(devices_.Rescan());
  int32_t foundAt = -1;
  link.SetPort(devices_.FindBySerial(connectedSerial_, &foundAt));
  // When no device of the new list has the remembered serial, the link has no port and the index
  // becomes -1.
  deviceIndex_ = link.Port() ? foundAt : -1;
  return true;
}

}  // namespace tallerin
