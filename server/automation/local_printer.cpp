#include "server/automation/local_printer.h"

#include <string>
#include <utility>

#include "server/link/device_identity.h"
#include "server/link/messages.h"

namespace tallerin {

LocalPrinter::LocalPrinter() : LocalPrinter(std::make_shared<SerialPort>()) {}

LocalPrinter::LocalPrinter(std::shared_ptr<SerialPort> port) : port_(std::move(port)) {
  session_.Link().SetPort(port_);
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

// Each call starts with no error, so that LastError() is this call's.
bool LocalPrinter::ExecuteCommand(std::string_view text) {
  errors_.Clear();
  return session_.ExecuteCommand(text);
}

bool LocalPrinter::CloseAll() {
  errors_.Clear();
  return session_.CloseAll();
}

bool LocalPrinter::IsOpen(int32_t& value) {
  errors_.Clear();
  return session_.IsOpen(value);
}

bool LocalPrinter::ErrorState(int32_t& value) {
  errors_.Clear();
  return session_.ErrorState(value);
}

bool LocalPrinter::ReadIdentity(std::string& deviceSerial, std::string& memorySerial,
                                std::string& taxNumber) {
  errors_.Clear();
  DeviceIdentity identity;
  // Here the tax number is part of the identity: a printer that did not answer its
  // query is asked again, not taken for one without a tax number.
  if (!ReadDeviceIdentity(session_.Link(), identity) || !identity.hasTaxNumber) {
    session_.ForgetLastReply();  // the failure is the line's, not a refusal
    errors_.SetErrorInfoText(Cp1251Message(message::kConnectFailed));
    return false;
  }
  deviceSerial = identity.deviceSerial;
  memorySerial = identity.memorySerial;
  taxNumber = identity.taxNumber;
  return true;
}

}  // namespace tallerin
