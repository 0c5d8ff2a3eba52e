// The bridge's run-time state and everything it does with the printer: the
// start-up clean-up, identity and code-table probe, the polling pass over the
// watched directory, the translation of sales-file lines into command texts, and
// the command records of C lines and report buttons.
//
// Everything runs on the shell's one thread. Failures leave the handlers as
// exceptions (BridgeError, PrinterError) unless a handler is said to catch them;
// Tick() is the one entry that catches them and shows them as the shell's general
// error handler would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "platform.h"
#include "printer.h"
#include "sales_lines.h"
#include "settings.h"

namespace kestrell {

struct DeviceIdentity {
  std::string deviceSerial;
  std::string memorySerial;
  std::string taxNumber;
};

// How one tick's pass ended.
enum class PassOutcome {
  Busy,            // another pass is still running; nothing was done
  NoFile,          // no sales file waits in the directory
  NotConnected,    // a file waits but the printer is not connected
  NothingToPrint,  // the first file has no pending last T or C line; it stays
  Moved,           // the file was printed, written back and moved
  Failed,          // an error ended the pass and was shown; the file stays
  Terminated,      // the fiscal receipt could not be opened; the bridge ends itself
};

// First file in `directory` whose name begins with `prefix` (letter case ignored;
// empty prefix: every file), in the order of the names; never a sub-directory or
// a temporary file of ReplaceFileContents. Empty when there is none.
std::filesystem::path FindFirstSalesFile(const std::filesystem::path& directory,
                                         const std::string& prefix);

// "dd-mm-yy_hh-nn-ss-zzz", appended to a processed file's name when it is kept.
std::string ProcessedFileStamp(const LocalTime& time);

class Bridge {
 public:
  Bridge(BridgeSettings settings, BridgeUi& ui, Clock& clock, Sleeper& sleeper, FileOps& files);

  BridgeSettings& settings() { return settings_; }
  const BridgeSettings& settings() const { return settings_; }

  // The printer object; none until the shell made it. Not owned.
  void SetPrinter(Printer* printer) { printer_ = printer; }
  Printer* printer() const { return printer_; }

  bool DeviceConnected() const { return deviceConnected_; }
  void SetDeviceConnected(bool connected) { deviceConnected_ = connected; }
  std::int16_t LastCommandResult() const { return lastCommandResult_; }

  const SalesLines& salesLines() const { return salesLines_; }
  const std::filesystem::path& SalesFilePath() const { return salesFilePath_; }

  // --- Start-up -----------------------------------------------------------------
  // Connects to device 0 and closes a receipt left open. False (after the message
  // box) when the connection fails; failures of isOpen and CloseAll are thrown.
  bool ConnectToDevice();
  // Throws when there is no printer object or a member fails.
  DeviceIdentity ReadDeviceIdentity();
  // True when the reply to printer command 128 holds the letter "А" (0xC0), or when
  // anything fails. The shell sets ShowDOSText to the opposite.
  bool ProbeCodeTable();
  // The start-up after the object was made: connect, clean up, read the identity
  // and let the probe decide ShowDOSText. Sets DeviceConnected.
  bool StartUp(DeviceIdentity& identity);

  // --- Polling ------------------------------------------------------------------
  // One polling pass, unless one is already running (a message box shown during a
  // pass must not let a tick start another). Errors are shown as error boxes.
  PassOutcome Tick();
  // The pass itself; errors are thrown.
  PassOutcome PollingPass();
  // Prints the file at SalesFilePath(); true when it was printed, written back and
  // is to be moved.
  bool ProcessSalesFile();
  // Moves the file just processed into the sub-directory obraboteni.
  void MoveProcessedFile();

  // --- Translation of SalesLines ------------------------------------------------
  void LoadSalesLines(SalesLines lines) { salesLines_ = std::move(lines); }
  void RunReceiptLines();
  void RunNonfiscalLines();
  void PrintFiscalTextLine(const std::string& line, std::size_t index);
  void PrintNonfiscalTextLine(const std::string& line, std::size_t index);
  void RegisterSaleLine(const std::string& line, std::size_t index);
  void PayTotalLine(const std::string& line, std::size_t index);
  // One command record; lineIndex is the record's line in SalesLines, 0 from a
  // button. A record at index 0 is never marked.
  void RunCommandRecord(const std::string& record, std::size_t lineIndex);

 private:
  int Execute(const std::string& command);
  void PrintTextLine(const std::string& commandWord, const std::string& line, std::size_t index);
  // The trimmed line i, converted to the DOS code table when that is on.
  std::string PreparedLine(std::size_t index) const;
  void MarkHandledLine(std::size_t index);

  BridgeSettings settings_;
  BridgeUi& ui_;
  Clock& clock_;
  Sleeper& sleeper_;
  FileOps& files_;
  Printer* printer_ = nullptr;

  bool deviceConnected_ = false;
  std::int16_t lastCommandResult_ = 0;
  SalesLines salesLines_;
  std::filesystem::path salesFilePath_;
  bool passRunning_ = false;
  bool terminateRequested_ = false;
};

}  // namespace kestrell
