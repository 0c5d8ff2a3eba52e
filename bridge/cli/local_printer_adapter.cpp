/*
 * Adapts printer_ for a locally attached device, named by the constructor's string, to the
 * bridge's printer calls. Any failing call of printer_ becomes a PrinterError carrying
 * printer_.LastError(). Only device number 0 exists. The identity is read from the device once and
 * kept for the three identity getters.
 */
#include "bridge/cli/local_printer_adapter.h"

#include <utility>

#include "bridge/core/bridge_texts.h"

namespace kestrell::cli {

LocalPrinterAdapter::LocalPrinterAdapter(std::string device) : device_(std::move(device)) {}

// Called only after a failed printer_ call, so LastError describes that failure.
void LocalPrinterAdapter::ThrowLastError() const { throw PrinterError(printer_.LastError()); }

int LocalPrinterAdapter::ExecuteCommand(const std::string& command) {
  if (!printer_.ExecuteCommand(command)) ThrowLastError();
  return 0;
}

int LocalPrinterAdapter::IsOpen() {
  int value = 0;
  if (!printer_.IsOpen(value)) ThrowLastError();
  return value;
}

int LocalPrinterAdapter::ErrorState() {
  int value = 0;
  if (!printer_.ErrorState(value)) ThrowLastError();
  return value;
}

// Status values are passed through as returned; nothing is turned into an exception here.
int LocalPrinterAdapter::Status() { return printer_.Status(); }

int LocalPrinterAdapter::FiscalMemoryStatus() { return printer_.FiscalMemoryStatus(); }

void LocalPrinterAdapter::CloseAll() {
  if (!printer_.CloseAll()) ThrowLastError();
}

void LocalPrinterAdapter::ConnectToDeviceNumber(int device) {
  // Any number other than 0 is refused before the device is opened.
  if (device != 0) throw PrinterError(text::ServerDeviceConnectFailed());
  if (!printer_.Open(device_)) ThrowLastError();
}

void LocalPrinterAdapter::ReadIdentityOnce() {
  if (identityRead_) return;
  if (!printer_.ReadIdentity(deviceSerial_, memorySerial_, taxNumber_)) ThrowLastError();
  // Set only after a successful read, so a failed read is retried on the next call.
  identityRead_ = true;
}

// Like the server, a device number it does not have gives empty texts.
std::string LocalPrinterAdapter::DeviceSerial(int device) {
  // No device is touched and no identity is read for this case.
  if (device != 0) return std::string();
  ReadIdentityOnce();
  return deviceSerial_;
}

std::string LocalPrinterAdapter::MemorySerial(int device) {
  if (device != 0) return std::string();
  ReadIdentityOnce();
  return memorySerial_;
}

std::string LocalPrinterAdapter::TaxNumber(int device) {
  if (device != 0) return std::string();
  ReadIdentityOnce();
  return taxNumber_;
}

std::string LocalPrinterAdapter::LastResult() { return printer_.LastResult(); }

}  // namespace kestrell::cli
