/*
 * Asks a printer on a link for its identity with a status query, the serial number query and the
 * tax number query, in that order; only the first two must succeed, and the parse functions pull
 * the fields out of the replies.
 */
#include "server/link/device_identity.h"

#include <algorithm>
#include <utility>

#include "server/link/command_codes.h"

namespace tallerin {

bool ParseSerialNumbers(const std::string& replyData, std::string& deviceSerial,
                        std::string& memorySerial) {
  const std::size_t last = replyData.rfind(',');
  // Two commas are needed; last == 0 is refused because rfind from last - 1 would then search the
  // whole string. For "a,b,c" the device serial is "b" and the memory serial is "c".
  if (last == std::string::npos || last == 0) return false;
  const std::size_t before = replyData.rfind(',', last - 1);
  if (before == std::string::npos) return false;
  memorySerial = replyData.substr(last + 1, kSerialNumberLength);
  deviceSerial = replyData.substr(before + 1, std::min(last - before - 1, kSerialNumberLength));
  return true;
}

std::string ParseTaxNumber(const std::string& replyData) {
  const std::size_t comma = replyData.find(',');
  const std::string field = comma == std::string::npos ? replyData : replyData.substr(0, comma);
  return field.substr(0, kTaxNumberLength);
}

bool ReadDeviceIdentity(DeviceLink& link, DeviceIdentity& identity) {
  DeviceReply reply;
  const uint8_t statusData[] = {'X'};
  if (link.Transact(command_code::kStatus, statusData, sizeof(statusData), reply) != LINK_OK)
    return false;
  const uint8_t serialData[] = {'0'};
  if (link.Transact(command_code::kIdentity, serialData, sizeof(serialData), reply) != LINK_OK)
    return false;
  // The result is moved out only on success, so a failed read leaves the caller's identity
  // unchanged.
  DeviceIdentity found;
  if (!ParseSerialNumbers(ReplyDataText(reply), found.deviceSerial, found.memorySerial))
    return false;
  if (link.Transact(command_code::kTaxNumber, nullptr, 0, reply) == LINK_OK) {
    found.taxNumber = ParseTaxNumber(ReplyDataText(reply));
    found.hasTaxNumber = true;
  }
  identity = std::move(found);
  return true;
}

}  // namespace tallerin
