// Reading a printer's identity: the questions with which the server recognises a
// fiscal printer on a port.
#pragma once

#include <string>

#include "server/link/device_link.h"

namespace tallerin {

struct DeviceIdentity {
  std::string deviceSerial;  // at most 14 characters
  std::string memorySerial;  // at most 14 characters
  std::string taxNumber;     // at most 15 characters
  bool hasTaxNumber = false;
};

constexpr std::size_t kSerialNumberLength = 14;
constexpr std::size_t kTaxNumberLength = 15;

// Status query, then 0x5A "0" for the serial numbers (its last two comma fields),
// then 0x63 for the tax number (optional). False when no printer answered as one.
bool ReadDeviceIdentity(DeviceLink& link, DeviceIdentity& identity);

// The serial numbers from the data of a 0x5A reply: the last field is the
// fiscal-memory serial number, the one before it the device serial number.
bool ParseSerialNumbers(const std::string& replyData, std::string& deviceSerial,
                        std::string& memorySerial);

// The tax number from the data of a 0x63 reply: up to its first comma.
std::string ParseTaxNumber(const std::string& replyData);

}  // namespace tallerin
