#include "bridge.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>
#include <vector>

#include "command_records.h"
#include "messages.h"
#include "text_codec.h"

namespace kestrell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProcessedDirectory = "obraboteni";

// Letter case of Latin and Cyrillic letters, enough to compare file names as the
// Windows directory search does.
char16_t FoldCase(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - u'a' + u'A');
  if (c >= 0x0430 && c <= 0x044F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x0450 && c <= 0x045F) return static_cast<char16_t>(c - 0x50);
  if (c == 0x0491) return 0x0490;
  return c;
}

bool StartsWithIgnoringCase(const std::string& name, const std::string& prefix) {
  const std::u16string wideName = tallerin::Utf16FromCp1251(name);
  const std::u16string widePrefix = tallerin::Utf16FromCp1251(prefix);
  if (widePrefix.size() > wideName.size()) return false;
  return std::equal(widePrefix.begin(), widePrefix.end(), wideName.begin(),
                    [](char16_t a, char16_t b) { return FoldCase(a) == FoldCase(b); });
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string TwoDigits(int value) {
  return std::string{static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

// An amount of a sales file: "." is the decimal point whatever the locale.
double ParseAmount(const std::string& amount) {
  const std::string trimmed = TrimLine(amount);
  std::string_view digits = trimmed;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const bool onlyNumberCharacters =
      !digits.empty() && digits.find_first_not_of("0123456789.eE+-") == std::string_view::npos;
  double value = 0.0;
  if (onlyNumberCharacters) {
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc() && end == digits.data() + digits.size()) return value;
  }
  throw BridgeError(text::NotAFloatingPointValue(amount));
}

}  // namespace

fs::path FindFirstSalesFile(const fs::path& directory, const std::string& prefix) {
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  if (error) return fs::path();
  std::vector<fs::path> candidates;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code statusError;
    if (it->is_directory(statusError)) continue;
    const fs::path name = it->path().filename();
    const std::string nameText = TextFromPath(name);
    if (EndsWith(nameText, kTemporaryFileSuffix)) continue;
    if (!StartsWithIgnoringCase(nameText, prefix)) continue;
    candidates.push_back(name);
  }
  if (candidates.empty()) return fs::path();
  return directory / *std::min_element(candidates.begin(), candidates.end());
}

std::string ProcessedFileStamp(const LocalTime& time) {
  const std::string millis = std::string(1, static_cast<char>('0' + time.millisecond / 100 % 10)) +
                             TwoDigits(time.millisecond % 100);
  return TwoDigits(time.day) + "-" + TwoDigits(time.month) + "-" + TwoDigits(time.year % 100) +
         "_" + TwoDigits(time.hour) + "-" + TwoDigits(time.minute) + "-" +
         TwoDigits(time.second) + "-" + millis;
}

Bridge::Bridge(BridgeSettings settings, BridgeUi& ui, Clock& clock, Sleeper& sleeper,
               FileOps& files)
    : settings_(std::move(settings)), ui_(ui), clock_(clock), sleeper_(sleeper), files_(files) {}

int Bridge::Execute(const std::string& command) {
  if (printer_ == nullptr) throw BridgeError(text::NoPrinterObject());
  return printer_->ExecuteCommand(command);
}

// --- Start-up -------------------------------------------------------------------

bool Bridge::ConnectToDevice() {
  if (printer_ == nullptr) throw BridgeError(text::ObjectCreateFailed());
  try {
    printer_->ConnectToDeviceNumber(0);
    lastCommandResult_ = 0;
  } catch (const std::exception&) {
    ui_.ShowMessage(text::DeviceConnectFailed(), MessageKind::Information);
    return false;
  }
  if (printer_->isOpen() > 0) {
    try {
      lastCommandResult_ = static_cast<std::int16_t>(Execute("CloseNonFiscalReceipt"));
    } catch (const std::exception&) {
      // A fiscal receipt is open: pay it with a service total and close it.
      try {
        const std::string total = settings_.ShowDOSText ? EncodeForDos(text::ServiceTotalCommand())
                                                        : text::ServiceTotalCommand();
        lastCommandResult_ = static_cast<std::int16_t>(Execute(total));
        lastCommandResult_ = static_cast<std::int16_t>(Execute("CloseFiscalReceipt"));
      } catch (const std::exception&) {
        // CloseAll below is the last resort.
      }
    }
    printer_->CloseAll();
    if (printer_->isOpen() > 0) ui_.ShowMessage(text::ReceiptStillOpen(), MessageKind::Information);
  }
  return true;
}

DeviceIdentity Bridge::ReadDeviceIdentity() {
  if (printer_ == nullptr) throw BridgeError(text::NoPrinterObject());
  DeviceIdentity identity;
  identity.taxNumber = printer_->taxnumber(0);
  identity.deviceSerial = printer_->deviceserial(0);
  identity.memorySerial = printer_->memoryserial(0);
  return identity;
}

bool Bridge::ProbeCodeTable() {
  try {
    lastCommandResult_ = static_cast<std::int16_t>(Execute("\\128"));
    return printer_->lastresult().find('\xC0') != std::string::npos;
  } catch (const std::exception&) {
    return true;
  }
}

bool Bridge::StartUp(DeviceIdentity& identity) {
  deviceConnected_ = ConnectToDevice();
  if (!deviceConnected_) {
    ui_.ShowMessage(text::PrinterConnectFailed(), MessageKind::Information);
    return false;
  }
  identity = ReadDeviceIdentity();
  settings_.ShowDOSText = !ProbeCodeTable();
  return true;
}

// --- Polling --------------------------------------------------------------------

PassOutcome Bridge::Tick() {
  if (passRunning_) return PassOutcome::Busy;
  passRunning_ = true;
  struct ClearOnExit {
    bool& flag;
    ~ClearOnExit() { flag = false; }
  } clear{passRunning_};
  try {
    return PollingPass();
  } catch (const std::exception& error) {
    ui_.ShowMessage(error.what(), MessageKind::Error);
    return PassOutcome::Failed;
  }
}

PassOutcome Bridge::PollingPass() {
  terminateRequested_ = false;
  salesFilePath_.clear();
  salesFilePath_ = FindFirstSalesFile(PathFromText(settings_.directory), settings_.filemaska);
  if (salesFilePath_.empty()) return PassOutcome::NoFile;
  if (!deviceConnected_) return PassOutcome::NotConnected;
  if (!ProcessSalesFile()) {
    return terminateRequested_ ? PassOutcome::Terminated : PassOutcome::NothingToPrint;
  }
  MoveProcessedFile();
  return PassOutcome::Moved;
}

bool Bridge::ProcessSalesFile() {
  if (!deviceConnected_ || salesFilePath_.empty() || !files_.Exists(salesFilePath_)) return false;
  salesLines_ = SplitSalesText(files_.ReadWholeFile(salesFilePath_));
  if (!LastRecordPending(salesLines_, 'T') && !LastRecordPending(salesLines_, 'C')) return false;

  if (HasRecord(salesLines_, 'S')) {
    try {
      Execute("OpenFiscalReceipt " + std::to_string(settings_.operatorNumber) + "," +
              settings_.password + ",1");
    } catch (const std::exception& error) {
      // Nothing was printed and the file stays; the start-up of the next run
      // closes whatever the printer kept open.
      terminateRequested_ = true;
      ui_.RequestTerminate(error.what());
      return false;
    }
    RunReceiptLines();
    try {
      Execute("CloseFiscalReceipt");
    } catch (const std::exception&) {
      try {
        Execute("CloseNonFiscalReceipt");
      } catch (const std::exception&) {
        // The pass completes all the same.
      }
    }
  }
  if (LastRecordPending(salesLines_, 'C')) RunReceiptLines();
  if (HasRecord(salesLines_, 'P') && !HasRecord(salesLines_, 'S')) {
    Execute("OpenNonFiscalReceipt");
    RunNonfiscalLines();
    Execute("CloseNonFiscalReceipt");
  }

  const std::size_t last = salesLines_.size() - 1;
  MarkLineDone(salesLines_, salesLines_[last], last);
  files_.ReplaceFileContents(salesFilePath_, JoinSalesLines(salesLines_));
  return true;
}

void Bridge::MoveProcessedFile() {
  const fs::path processed = PathFromText(settings_.directory) / kProcessedDirectory;
  if (!files_.IsDirectory(processed) && !files_.CreateDirectory(processed)) {
    throw BridgeError(TextFromPath(processed));
  }
  // The file of this pass, not a new search: a file that arrived meanwhile and
  // sorts first must not be moved away unprinted.
  const fs::path& source = salesFilePath_;
  if (source.empty() || !files_.Exists(source)) return;
  fs::path target = processed / source.filename();
  if (settings_.PaziObraboteniFajlove) target += ProcessedFileStamp(clock_.Now());
  if (files_.Exists(target)) files_.Remove(target);  // a failure shows in the rename
  if (!files_.Rename(source, target)) {
    throw BridgeError(text::RenameFailed() + TextFromPath(source) + "\r\n" + text::ReportToIt());
  }
}

// --- Translation ----------------------------------------------------------------

// The shop's own text, trimmed, with "OK" in its status field. Lines are sent in the
// DOS code table when ShowDOSText is on, but kept in code page 1251 in the file.
void Bridge::MarkHandledLine(std::size_t index) {
  MarkLineDone(salesLines_, TrimLine(salesLines_[index]), index);
}

std::string Bridge::PreparedLine(std::size_t index) const {
  const std::string trimmed = TrimLine(salesLines_[index]);
  return settings_.ShowDOSText ? EncodeForDos(trimmed) : trimmed;
}

void Bridge::RunReceiptLines() {
  const std::size_t count = salesLines_.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string line = PreparedLine(i);
    if (line.size() < 2) continue;
    switch (line.front()) {
      case 'C': RunCommandRecord(line, i); break;
      case 'P': PrintFiscalTextLine(line, i); break;
      case 'S': RegisterSaleLine(line, i); break;
      case 'T': PayTotalLine(line, i); break;
      default: break;
    }
    if (settings_.sleep > 0) sleeper_.Sleep(settings_.sleep);
  }
}

void Bridge::RunNonfiscalLines() {
  for (std::size_t i = 0; i < salesLines_.size(); ++i) {
    const std::string line = PreparedLine(i);
    if (line.size() >= 2 && line.front() == 'P') PrintNonfiscalTextLine(line, i);
  }
}

void Bridge::PrintFiscalTextLine(const std::string& line, std::size_t index) {
  PrintTextLine("FiscalText ", line, index);
}

void Bridge::PrintNonfiscalTextLine(const std::string& line, std::size_t index) {
  PrintTextLine("NonfiscalText ", line, index);
}

void Bridge::PrintTextLine(const std::string& commandWord, const std::string& line,
                           std::size_t index) {
  std::size_t position = line.find(';');
  if (position == std::string::npos) return;
  int result = 0;
  ++position;
  // Each field ended by ";" is one command; text after the last ";" is not printed.
  for (std::size_t end = line.find(';', position); end != std::string::npos;
       position = end + 1, end = line.find(';', position)) {
    const std::string field = line.substr(position, end - position);
    if (!field.empty()) result = Execute(commandWord + field);
  }
  if (result == 0) MarkHandledLine(index);
}

void Bridge::RegisterSaleLine(const std::string& line, std::size_t index) {
  try {
    const std::string item = WordAt(line, 2, kFieldDelimiters);
    const std::string price = WordAt(line, 3, kFieldDelimiters);
    const std::string quantity = WordAt(line, 4, kFieldDelimiters);
    const std::string taxGroup =
        settings_.ShowDOSText ? EncodeForDos(text::SaleTaxGroup()) : text::SaleTaxGroup();
    lastCommandResult_ = static_cast<std::int16_t>(
        Execute("RegisterItem " + item + "\t" + taxGroup + price + "*" + quantity));
  } catch (const std::exception&) {
    ui_.ShowMessage(text::DataError(), MessageKind::Information);
    return;
  }
  MarkHandledLine(index);
}

void Bridge::PayTotalLine(const std::string& receivedLine, std::size_t index) {
  const std::string line = settings_.ShowDOSText ? EncodeForDos(receivedLine) : receivedLine;
  const std::string paymentCode = TrimLine(WordAt(line, 6, kHeaderAndFieldDelimiters));
  std::string amount = WordAt(line, 3, kFieldDelimiters);
  std::string paymentMode = "P";
  if (paymentCode == "2") {
    if (ParseAmount(amount) != 0.0) {
      paymentMode = "N";
    } else {
      amount.clear();
      paymentMode.clear();
    }
  }
  const std::string command = amount.empty() ? "Total \t" : "Total \t" + paymentMode + amount;
  lastCommandResult_ = static_cast<std::int16_t>(Execute(command));
  if (lastCommandResult_ == 0) MarkHandledLine(index);
  if (paymentMode == "N" || settings_.secondtotal != 0) {
    try {
      Execute("Total \t");
    } catch (const std::exception&) {
      // The second total's outcome does not matter.
    }
  }
}

void Bridge::RunCommandRecord(const std::string& receivedRecord, std::size_t lineIndex) {
  const std::string record =
      settings_.ShowDOSText ? EncodeForDos(receivedRecord) : receivedRecord;
  const CommandRecordFields fields = SplitCommandRecord(record);
  if (const auto command =
          CommandTextForKey(fields.key, fields.firstArgument, fields.secondArgument)) {
    lastCommandResult_ = static_cast<std::int16_t>(Execute(*command));
  }
  if (lastCommandResult_ == 0 && lineIndex > 0) MarkHandledLine(lineIndex);
}

}  // namespace kestrell
