#include "bridge/cli/local_printer_adapter.h"

#include <utility>

#include "bridge/core/bridge_texts.h"
#include "common/text_codec.h"

namespace kestrell::cli {

LocalPrinterAdapter::LocalPrinterAdapter(std::string device) : device_(std::move(device)) {}

void LocalPrinterAdapter::ThrowLastError() const { throw PrinterError(printer_.LastError()); }

int LocalPrinterAdapter::ExecuteCommand(const std::string& command) {
  if (!printer_.ExecuteCommand(tallerin::Utf16FromCp1251(command))) ThrowLastError();
  return 0;
}

int LocalPrinterAdapter::isOpen() {
  int value = 0;
  if (!printer_.IsOpen(value)) ThrowLastError();
  return value;
}

int LocalPrinterAdapter::errorstate() {
  int value = 0;
  if (!printer_.ErrorState(value)) ThrowLastError();
  return value;
}

int LocalPrinterAdapter::status() {
  const auto& bytes = printer_.LastReply().status;
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16);
}

int LocalPrinterAdapter::fmstatus() {
  const auto& bytes = printer_.LastReply().status;
  return bytes[4] | (bytes[5] << 8);
}

void LocalPrinterAdapter::CloseAll() {
  if (!printer_.CloseAll()) ThrowLastError();
}

void LocalPrinterAdapter::ConnectToDeviceNumber(int device) {
  if (device != 0) throw PrinterError(text::ServerDeviceConnectFailed());
  if (!printer_.Open(device_)) ThrowLastError();
}

void LocalPrinterAdapter::ReadIdentityOnce() {
  if (identityRead_) return;
  if (!printer_.ReadIdentity(deviceSerial_, memorySerial_, taxNumber_)) ThrowLastError();
  identityRead_ = true;
}

// Like the server, a device number it does not have gives empty texts.
std::string LocalPrinterAdapter::deviceserial(int device) {
  if (device != 0) return std::string();
  ReadIdentityOnce();
  return deviceSerial_;
}

std::string LocalPrinterAdapter::memoryserial(int device) {
  if (device != 0) return std::string();
  ReadIdentityOnce();
  return memorySerial_;
}

std::string LocalPrinterAdapter::taxnumber(int device) {
  if (device != 0) return std::string();
  ReadIdentityOnce();
  return taxNumber_;
}

std::string LocalPrinterAdapter::lastresult() {
  return tallerin::Cp1251FromUtf16(printer_.LastResult());
}

}  // namespace kestrell::cli
