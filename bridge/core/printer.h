// The printer as the bridge sees it: the members of the automation object that the
// bridge calls, under the bridge's own names (the object's type-library names are
// spelt only where the call is made, in DispatchPrinter). Text is code page 1251
// in both directions. A member that fails throws PrinterError carrying the
// server's description.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrell {

// A failure of the bridge itself or of the printer; what() is code page 1251 text,
// shown to the user as it stands.
class BridgeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A printer member that failed; what() is the server's description.
class PrinterError : public BridgeError {
 public:
  using BridgeError::BridgeError;
};

// What the printer says of itself at start-up, code page 1251.
struct DeviceIdentity {
  std::string deviceSerial;
  std::string memorySerial;
  std::string taxNumber;
};

class Printer {
 public:
  virtual ~Printer() = default;

  // One command text; returns the numeric result (0 means success).
  virtual int ExecuteCommand(const std::string& command) = 0;
  // 0 when no receipt is open; 1 fiscal, plus 2 non-fiscal.
  virtual int IsOpen() = 0;
  // Sends the status query; 1 when the printer reports an error bit, else 0. Fails
  // only when the printer does not answer.
  virtual int ErrorState() = 0;
  // Status bytes 0, 1, 2 (bits 0-7, 8-15, 16-23) and 4, 5 (bits 0-7, 8-15) of the
  // last reply; all zero after a transaction that got no reply.
  virtual int Status() = 0;
  virtual int FiscalMemoryStatus() = 0;
  virtual void CloseAll() = 0;
  virtual void ConnectToDeviceNumber(int device) = 0;
  virtual std::string DeviceSerial(int device) = 0;
  virtual std::string MemorySerial(int device) = 0;
  virtual std::string TaxNumber(int device) = 0;
  // The data of the printer's last reply.
  virtual std::string LastResult() = 0;
};

}  // namespace kestrell
