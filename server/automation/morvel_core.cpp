#include "server/automation/morvel_core.h"

#include "server/link/messages.h"
#include "common/text_codec.h"

namespace tallerin {

std::u16string MorvelCore::deviceserial(int32_t number) const {
  const auto entry = devices_.Entry(number);
  return entry ? Utf16FromCp1251(entry->DeviceSerial()) : std::u16string();
}

std::u16string MorvelCore::memoryserial(int32_t number) const {
  const auto entry = devices_.Entry(number);
  return entry ? Utf16FromCp1251(entry->MemorySerial()) : std::u16string();
}

std::u16string MorvelCore::taxnumber(int32_t devno) const {
  const auto entry = devices_.Entry(devno);
  const std::string* tax = entry ? entry->TaxNumber() : nullptr;
  return tax ? Utf16FromCp1251(*tax) : std::u16string();
}

bool MorvelCore::ConnectToDeviceNumber(int32_t devno) {
  std::shared_ptr<SerialPort> port = devices_.OpenDevice(devno);
  connectedSerial_.clear();
  if (!port) {
    errors_.SetErrorInfoText(Cp1251Message(message::kConnectFailed));
    return false;
  }
  if (const auto entry = devices_.Entry(devno))
    connectedSerial_ = entry->DeviceSerial().substr(0, kConnectedSerialLength);
  link_.SetPort(std::move(port));
  deviceIndex_ = devno;
  return true;
}

bool MorvelCore::ExecuteCommand(std::u16string_view cmd, int32_t& result) {
  result = 0;
  return language_.ExecuteCommand(cmd);
}

int32_t MorvelCore::status() const {
  return int32_t(uint32_t(lastReply_.status[0]) | uint32_t(lastReply_.status[1]) << 8 |
                 uint32_t(lastReply_.status[2]) << 16);
}

int32_t MorvelCore::fmstatus() const {
  return int32_t(uint32_t(lastReply_.status[4]) | uint32_t(lastReply_.status[5]) << 8);
}

bool MorvelCore::CloseAll(int32_t& result) {
  result = 0;
  return language_.CloseAll();
}

std::u16string MorvelCore::iversion() const { return Utf16FromCp1251(version_); }

bool MorvelCore::RescanDevices(int32_t& count) {
  link_.ExchangePort(nullptr);
  // The rescan closes every port of the current list, ours included, before it probes.
  count = int32_t(devices_.Rescan());
  int32_t foundAt = -1;
  link_.SetPort(devices_.FindBySerial(connectedSerial_, &foundAt));
  deviceIndex_ = link_.Port() ? foundAt : -1;
  return true;
}

}  // namespace tallerin
