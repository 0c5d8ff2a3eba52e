#include "server/automation/local_printer.h"

#include <string>
#include <utility>

#include "server/link/messages.h"

namespace tallerin {

LocalPrinter::LocalPrinter() : LocalPrinter(std::make_shared<SerialPort>()) {}

LocalPrinter::LocalPrinter(std::shared_ptr<SerialPort> port)
    : port_(std::move(port)), language_(link_, lastReply_, errors_) {
  link_.SetPort(port_);
}

LocalPrinter::~LocalPrinter() { port_->Close(); }

bool LocalPrinter::Open(const std::string& device) {
  errors_.Clear();
  const PortResult opened = port_->Open(device, kPrinterBaudRate);
  if (opened) return true;
  errors_.SetErrorInfoText(Cp1251Message(message::kConnectFailed) + " (" + device + ": " +
                           SystemErrorText(opened.systemError) + ")");
  return false;
}

bool LocalPrinter::ExecuteCommand(std::u16string_view text) {
  errors_.Clear();
  return language_.ExecuteCommand(text);
}

bool LocalPrinter::CloseAll() {
  errors_.Clear();
  return language_.CloseAll();
}

bool LocalPrinter::IsOpen(int& value) {
  errors_.Clear();
  int32_t v = 0;
  const bool ok = language_.IsOpen(v);
  value = v;
  return ok;
}

bool LocalPrinter::ErrorState(int& value) {
  errors_.Clear();
  int32_t v = 0;
  const bool ok = language_.ErrorState(v);
  value = v;
  return ok;
}

std::u16string LocalPrinter::LastResult() const { return language_.LastResult(); }

bool LocalPrinter::ReadIdentity(std::string& deviceSerial, std::string& memorySerial,
                                std::string& taxNumber) {
  errors_.Clear();
  DeviceIdentity identity;
  if (!ReadDeviceIdentity(link_, identity)) {
    errors_.SetErrorInfoText(Cp1251Message(message::kConnectFailed));
    return false;
  }
  deviceSerial = identity.deviceSerial;
  memorySerial = identity.memorySerial;
  taxNumber = identity.taxNumber;
  return true;
}

}  // namespace tallerin
