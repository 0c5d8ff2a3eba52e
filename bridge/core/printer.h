// The printer as the bridge sees it: the members of the automation object that the
// bridge calls. Text is code page 1251 in both directions. A member that fails
// throws PrinterError carrying the server's description.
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

class Printer {
 public:
  virtual ~Printer() = default;

  // One command text; returns the numeric result (0 means success).
  virtual int ExecuteCommand(const std::string& command) = 0;
  // 0 when no receipt is open; 1 fiscal, plus 2 non-fiscal.
  virtual int isOpen() = 0;
  virtual void CloseAll() = 0;
  virtual void ConnectToDeviceNumber(int device) = 0;
  virtual std::string deviceserial(int device) = 0;
  virtual std::string memoryserial(int device) = 0;
  virtual std::string taxnumber(int device) = 0;
  // The data of the printer's last reply.
  virtual std::string lastresult() = 0;
};

}  // namespace kestrell
