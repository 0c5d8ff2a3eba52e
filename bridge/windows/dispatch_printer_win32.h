// The printer as the automation object of the server: members called through
// IDispatch by their type-library names, arguments and results as variants, text
// converted between code page 1251 and UTF-16 at this boundary. A failed call
// throws PrinterError carrying the description of the automation error information.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/core/printer.h"

namespace kestrell {

class DispatchPrinter : public Printer {
 public:
  // Creates the object by its ProgID; throws PrinterError when that fails.
  static std::unique_ptr<DispatchPrinter> Create(const wchar_t* progId);
  // Creates and releases an object at once: whether the ProgID can be used.
  static bool CanCreate(const wchar_t* progId);

  explicit DispatchPrinter(IDispatch* object);  // takes over one reference
  ~DispatchPrinter() override;
  DispatchPrinter(const DispatchPrinter&) = delete;
  DispatchPrinter& operator=(const DispatchPrinter&) = delete;

  int ExecuteCommand(const std::string& command) override;
  int IsOpen() override;
  int ErrorState() override;
  int Status() override;
  int FiscalMemoryStatus() override;
  void CloseAll() override;
  void ConnectToDeviceNumber(int device) override;
  std::string DeviceSerial(int device) override;
  std::string MemorySerial(int device) override;
  std::string TaxNumber(int device) override;
  std::string LastResult() override;

 private:
  // Calls a member by name; args in their natural order. The result is owned by
  // the caller (VariantClear).
  VARIANT Call(const wchar_t* name, std::vector<VARIANT> args);
  int CallInteger(const wchar_t* name, std::vector<VARIANT> args);
  std::string CallText(const wchar_t* name, std::vector<VARIANT> args);

  IDispatch* object_;
  std::map<std::wstring, DISPID> ids_;
};

// The system's text for an HRESULT, as code page 1251; "OLE error XXXXXXXX" when
// the system has none.
std::string HresultText(HRESULT hr);

}  // namespace kestrell
