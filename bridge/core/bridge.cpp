#include "bridge/core/bridge.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "bridge/core/command_records.h"
#include "bridge/core/bridge_texts.h"
#include "bridge/core/file_system.h"
#include "bridge/core/receipt_ledger.h"
#include "bridge/core/sales_file.h"
#include "bridge/core/two_digits.h"
#include "common/text_codec.h"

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

// The pause between the two looks at a file that must find it unchanged.
constexpr int kSettleMs = 20;
constexpr int kFirstPauseMs = 250;
constexpr int kLongestPauseMs = 4000;

// Whether `bytes` begin with the part of a file that had this length and hash.
bool BeginsWithPart(std::string_view bytes, std::size_t length, std::uint64_t hash) {
  return bytes.size() >= length && ContentHash(bytes.substr(0, length)) == hash;
}

// An amount of a sales file: "." or "," is the decimal point whatever the locale.
double ParseAmount(const std::string& amount) {
  double value = 0.0;
  if (ReadSalesNumber(amount, value)) return value;
  throw BridgeError(text::NotAFloatingPointValue(amount));
}

// The payment a T line sends: mode "P" cash or "N" credit (or none: the printer's
// default, cash) and the amount as the printer takes it; no amount pays the rest.
struct TotalPayment {
  std::string mode;
  std::string amount;
};

TotalPayment PaymentOfTotalLine(const std::string& line) {
  const std::string paymentCode = TrimLine(WordAt(line, 6, kHeaderAndFieldDelimiters));
  const std::string written = WordAt(line, 3, kFieldDelimiters);
  TotalPayment payment{"P", PrinterNumber(written)};
  if (paymentCode == "2") {
    if (ParseAmount(written) != 0.0) {
      payment.mode = "N";
    } else {
      payment = TotalPayment{};
    }
  }
  return payment;
}

}  // namespace

std::vector<fs::path> SalesFileCandidates(const fs::path& directory, const std::string& prefix) {
  std::error_code error;
  fs::directory_iterator entries(directory, error);
  if (error) return {};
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
  std::sort(candidates.begin(), candidates.end());
  for (fs::path& name : candidates) name = directory / name;
  return candidates;
}

fs::path FindFirstSalesFile(const fs::path& directory, const std::string& prefix) {
  const std::vector<fs::path> candidates = SalesFileCandidates(directory, prefix);
  return candidates.empty() ? fs::path() : candidates.front();
}

std::string ProcessedFileStamp(const LocalTime& time) {
  const std::string millis = std::string(1, static_cast<char>('0' + time.millisecond / 100 % 10)) +
                             TwoDigits(time.millisecond % 100);
  return TwoDigits(time.day) + "-" + TwoDigits(time.month) + "-" + TwoDigits(time.year % 100) +
         "_" + TwoDigits(time.hour) + "-" + TwoDigits(time.minute) + "-" + TwoDigits(time.second) +
         "-" + millis;
}

Bridge::Bridge(BridgeSettings settings, BridgeUi& ui, Clock& clock, Sleeper& sleeper,
               FileOps& files)
    : settings_(std::move(settings)), ui_(ui), clock_(clock), sleeper_(sleeper), files_(files) {}

int Bridge::Execute(const std::string& command) {
  if (printer_ == nullptr) throw BridgeError(text::NoPrinterObject());
  return printer_->ExecuteCommand(command);
}

fs::path Bridge::BridgeDirectory() const {
  return PathFromText(settings_.watchedDirectory) / kBridgeDirectory;
}

ReceiptJournal& Bridge::journal() {
  const fs::path file = BridgeDirectory() / kJournalFileName;
  if (!journal_ || (!journalGiven_ && journal_->file() != file)) {
    journal_ = std::make_unique<ReceiptJournal>(file);
  }
  return *journal_;
}

// --- The printer's readiness ------------------------------------------------------

int Bridge::ExecuteStep(const std::string& command) {
  try {
    const int result = Execute(command);
    printerAnswered_ = true;
    return result;
  } catch (const PrinterError& error) {
    ThrowUnlessRefused(*printer_, error);
    throw;
  }
}

PrinterReceiptState Bridge::ReadReceiptState() {
  if (printer_ == nullptr) throw BridgeError(text::NoPrinterObject());
  const PrinterReceiptState state = kestrell::ReadReceiptState(*printer_);
  printerAnswered_ = true;
  return state;
}

void Bridge::NotePrinterReady(bool ready, const std::string& reason) {
  if (ready == printerReady_) return;
  printerReady_ = ready;
  ui_.PrinterReadinessChanged(ready,
                              ready ? text::PrinterReadyAgain() : text::PrinterNotReady(reason));
}

void Bridge::PauseAfterFailure() {
  pauseMs_ = pauseMs_ == 0 ? kFirstPauseMs : std::min(pauseMs_ * 2, kLongestPauseMs);
  nextPassAtMs_ = clock_.SteadyMilliseconds() + pauseMs_;
}

// --- One bridge per watched directory ----------------------------------------------

LockOutcome Bridge::ClaimWatchedDirectory() {
  const fs::path directory = PathFromText(settings_.watchedDirectory);
  if (directoryLock_ && lockedDirectory_ == directory) return LockOutcome::Held;
  if (!files_.IsDirectory(directory)) return LockOutcome::Unavailable;
  std::unique_ptr<HeldLock> lock;
  const LockOutcome outcome = files_.LockExclusively(BridgeDirectory() / kLockFileName, lock);
  if (outcome == LockOutcome::Held) {
    directoryLock_ = std::move(lock);
    lockedDirectory_ = directory;
  }
  return outcome;
}

// --- Start-up -------------------------------------------------------------------

bool Bridge::ConnectToDevice() {
  if (printer_ == nullptr) throw BridgeError(text::ObjectCreateFailed());
  try {
    printer_->ConnectToDeviceNumber(0);
    lastCommandResult_ = 0;
  } catch (const std::exception& error) {
    // A reason beyond the server's plain text (a port another program holds, ...)
    // goes on a line of its own.
    const std::string reason = error.what();
    ui_.ShowMessage(reason == text::ServerDeviceConnectFailed()
                        ? text::DeviceConnectFailed()
                        : text::DeviceConnectFailed() + "\r\n" + reason,
                    MessageKind::Information);
    return false;
  }
  return true;
}

bool Bridge::JournalHoldsReceipt() {
  if (tasks_ != nullptr && tasks_->HoldsUnfinished()) return true;
  try {
    const JournalState journaled = journal().Load();
    return journaled.Active() && journaled.Last().step.phase == FilePhase::Receipt;
  } catch (const JournalError&) {
    return true;  // unreadable for now: rather leave the receipt to a later pass than void it
  }
}

void Bridge::CloseReceiptLeftOpen() {
  if (printer_ == nullptr) throw BridgeError(text::NoPrinterObject());
  if (kestrell::CloseReceiptLeftOpen(*printer_, ForPrinter(text::ServiceTotalCommand()),
                                     lastCommandResult_)) {
    noForeignReceipt_ = true;
  } else {
    Tell(text::ReceiptStillOpen(), MessageKind::Information);
  }
}

DeviceIdentity Bridge::ReadDeviceIdentity() {
  if (printer_ == nullptr) throw BridgeError(text::NoPrinterObject());
  DeviceIdentity identity;
  identity.taxNumber = printer_->TaxNumber(0);
  identity.deviceSerial = printer_->DeviceSerial(0);
  identity.memorySerial = printer_->MemorySerial(0);
  return identity;
}

bool Bridge::ProbeCodeTable() {
  try {
    lastCommandResult_ = static_cast<std::int16_t>(Execute("\\128"));
    return printer_->LastResult().find('\xC0') != std::string::npos;
  } catch (const PrinterError& error) {
    // A probe decided by silence would print the receipt in the wrong letters.
    ThrowUnlessRefused(*printer_, error);
    return true;
  } catch (const std::exception&) {
    return true;
  }
}

void Bridge::LearnPrinter() {
  if (printer_ == nullptr) throw BridgeError(text::NoPrinterObject());
  noForeignReceipt_ = false;
  // The status, and the clean-up of a receipt nobody will finish. A receipt of a
  // file the journal holds is finished by the first pass, not closed.
  try {
    if (printer_->IsOpen() == 0) {
      noForeignReceipt_ = true;
    } else if (!JournalHoldsReceipt()) {
      CloseReceiptLeftOpen();
    }
  } catch (const PrinterError& error) {
    ThrowUnlessRefused(*printer_, error);
    throw;
  }
  try {
    identity_ = ReadDeviceIdentity();
  } catch (const PrinterError& error) {
    ThrowUnlessRefused(*printer_, error);
    // Refused: said, and the probe still decides the code table.
    Tell(error.what(), MessageKind::Error);
  }
  settings_.useDosCodeTable = !ProbeCodeTable();
  printerKnown_ = true;
  printerAnswered_ = true;
  ui_.PrinterIdentified(identity_);
}

bool Bridge::AwaitPrinter() {
  if (printerKnown_) return true;
  if (!deviceConnected_) return false;
  if (nextPassAtMs_ != 0 && clock_.SteadyMilliseconds() < nextPassAtMs_) return false;
  try {
    LearnPrinter();
  } catch (const PrinterNotReadyError& error) {
    NotePrinterReady(false, error.what());
    PauseAfterFailure();
    return false;
  }
  if (printerAnswered_) NotePrinterReady(true, std::string());
  pauseMs_ = 0;
  nextPassAtMs_ = 0;
  return true;
}

bool Bridge::StartUp() {
  printerKnown_ = false;
  deviceConnected_ = ConnectToDevice();
  if (!deviceConnected_) {
    ui_.ShowMessage(text::PrinterConnectFailed(), MessageKind::Information);
    return false;
  }
  AwaitPrinter();
  return true;
}

// --- Polling --------------------------------------------------------------------

PassOutcome Bridge::Tick() {
  if (passRunning_) return PassOutcome::Busy;
  if (nextPassAtMs_ != 0 && clock_.SteadyMilliseconds() < nextPassAtMs_)
    return PassOutcome::Waiting;
  passRunning_ = true;
  struct ClearOnExit {
    bool& flag;
    ~ClearOnExit() { flag = false; }
  } clear{passRunning_};
  try {
    printerAnswered_ = false;
    if (deviceConnected_ && !printerKnown_) LearnPrinter();
    const PassOutcome outcome = PollingPass();
    // Back only after a whole pass went well: a printer that answers the status
    // query but fails the next command is not back.
    if (printerAnswered_) NotePrinterReady(true, std::string());
    pauseMs_ = 0;
    nextPassAtMs_ = 0;
    if (outcome == PassOutcome::Moved) lastShownError_.clear();
    return outcome;
  } catch (const PrinterNotReadyError& error) {
    // Whatever the printer holds now is read again before anything is sent.
    noForeignReceipt_ = false;
    NotePrinterReady(false, error.what());
    PauseAfterFailure();
    return PassOutcome::Waiting;
  } catch (const std::exception& error) {
    noForeignReceipt_ = false;
    // The same failure again on a later pass is not shown again.
    if (lastShownError_ != error.what()) {
      lastShownError_ = error.what();
      Tell(error.what(), MessageKind::Error);
    }
    PauseAfterFailure();
    return PassOutcome::Failed;
  }
}

PassOutcome Bridge::PollingPass() {
  printingFile_ = false;
  salesFilePath_.clear();
  // Nothing is printed from a directory another bridge holds (it may have been made,
  // or changed in the settings, after the start).
  if (ClaimWatchedDirectory() == LockOutcome::HeldByOther) {
    throw BridgeError(text::DirectoryHeldByOther(settings_.watchedDirectory));
  }
  // Nothing is sent before the printer answered the start-up steps.
  const bool canPrint = deviceConnected_ && printerKnown_;
  if (canPrint) {
    // One receipt at a time: whatever was begun and not finished goes first.
    if (tasks_ != nullptr) {
      tasks_->PrinterKnown();
      if (tasks_->HoldsUnfinished()) return PrintTask();
    }
    if (const auto outcome = ContinueJournaledFile()) return *outcome;
  }
  const std::vector<fs::path> candidates =
      SalesFileCandidates(PathFromText(settings_.watchedDirectory), settings_.fileNamePrefix);
  ForgetNotesOfFilesGone(candidates);
  if (canPrint && TaskArrivedBefore(candidates)) return PrintTask();
  if (candidates.empty()) return PassOutcome::NoFile;
  if (!canPrint) {
    salesFilePath_ = candidates.front();
    return PassOutcome::NotConnected;
  }
  // Files that cannot be printed now are passed over; the first that can is printed.
  for (const fs::path& candidate : candidates) {
    salesFilePath_ = candidate;
    if (ProcessSalesFile()) return MovePrintedFile();
  }
  salesFilePath_ = candidates.front();
  // No file to print: a task that came after them goes now.
  if (tasks_ != nullptr && tasks_->OldestWaitingAgeMs()) return PrintTask();
  return PassOutcome::NothingToPrint;
}

bool Bridge::TaskArrivedBefore(const std::vector<fs::path>& candidates) {
  if (tasks_ == nullptr) return false;
  // A file's arrival is when a pass first found it.
  const std::int64_t now = clock_.SteadyMilliseconds();
  std::int64_t oldestFileAge = -1;
  for (const fs::path& candidate : candidates) {
    std::optional<std::int64_t>& seen = NotesOf(candidate).firstSeenMs;
    if (!seen) seen = now;
    oldestFileAge = std::max(oldestFileAge, now - *seen);
  }
  const std::optional<std::int64_t> taskAge = tasks_->OldestWaitingAgeMs();
  return taskAge && *taskAge >= oldestFileAge;
}

PassOutcome Bridge::PrintTask() {
  if (tasks_->PrintNext()) printerAnswered_ = true;
  return PassOutcome::TaskPrinted;
}

bool Bridge::ProcessSalesFile() {
  if (!deviceConnected_ || !printerKnown_ || salesFilePath_.empty() ||
      !files_.Exists(salesFilePath_)) {
    return false;
  }
  std::string bytes;
  try {
    bytes = files_.ReadWholeFile(salesFilePath_);
  } catch (const BridgeError& error) {
    NoteOnce(salesFilePath_, error.what());  // locked or unreadable for now
    return false;
  }
  const bool settled = FileIsSettled(salesFilePath_, bytes);
  SalesFileContent content = DecodeSalesFile(bytes);
  salesLines_ = content.lines;
  const FileCheck check = CheckSalesFile(content, UnpRules());
  if (check.verdict == FileVerdict::NothingPending) {
    // A file still being written (empty, no T line yet) is normal and not worth a
    // word; one whose every T and C line is marked was put back after printing.
    if (HasRecord(salesLines_, 'T') || HasRecord(salesLines_, 'C')) {
      NoteOnce(salesFilePath_, text::NothingToPrint(TextFromPath(salesFilePath_.filename())));
    }
    return false;
  }
  if (check.verdict == FileVerdict::Reject) {
    RejectFile(check);
    return false;
  }
  // Only a file the cash register is done with: renamed in or closed by its writer,
  // unchanged since an earlier pass, or unchanged between two looks.
  if (!settled) {
    sleeper_.Sleep(kSettleMs);
    std::string again;
    try {
      again = files_.ReadWholeFile(salesFilePath_);
    } catch (const BridgeError&) {
      return false;
    }
    if (again != bytes) return false;
  }
  NotesOf(salesFilePath_).lastLookHash.reset();

  // A receipt that no file of the journal opened would refuse this file's receipt;
  // the printer is asked only when this run does not know.
  const bool openAssumedFree = noForeignReceipt_;
  if (!noForeignReceipt_) {
    const PrinterReceiptState printer = ReadReceiptState();
    if (printer.fiscalOpen || printer.nonfiscalOpen) CloseUnknownReceipt();
    noForeignReceipt_ = true;
  }

  NotesOf(salesFilePath_).shownMessage.clear();
  LoadFile(salesFilePath_, bytes.substr(0, content.completeLength));
  openAssumedFree_ = openAssumedFree;
  opening_ = check.opening;
  RunFileFrom(StepPosition{FilePhase::Receipt, StepPosition::kOpeningLine, 0});
  FinishFile();
  return true;
}

void Bridge::NoteOnce(const fs::path& file, const std::string& message) {
  std::string& shown = NotesOf(file).shownMessage;
  if (shown == message) return;
  shown = message;
  Tell(message, MessageKind::Information);
}

void Bridge::Tell(const std::string& message, MessageKind kind) {
  if (passRunning_) {
    ui_.Notify(message, kind);
  } else {
    ui_.ShowMessage(message, kind);
  }
}

Bridge::FileNotes& Bridge::NotesOf(const fs::path& file) { return fileNotes_[TextFromPath(file)]; }

void Bridge::FileSettled(const fs::path& name) {
  NotesOf(PathFromText(settings_.watchedDirectory) / name.filename()).settled = true;
}

bool Bridge::FileIsSettled(const fs::path& file, const std::string& bytes) {
  FileNotes& notes = NotesOf(file);
  const std::uint64_t hash = ContentHash(bytes);
  const bool unchangedSinceEarlierPass = notes.lastLookHash == hash;
  notes.lastLookHash = hash;
  return std::exchange(notes.settled, false) || unchangedSinceEarlierPass;
}

void Bridge::ForgetNotesOfFilesGone(const std::vector<fs::path>& candidates) {
  auto present = [&](const std::string& file) {
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const fs::path& path) { return TextFromPath(path) == file; });
  };
  for (auto it = fileNotes_.begin(); it != fileNotes_.end();) {
    it = present(it->first) ? std::next(it) : fileNotes_.erase(it);
  }
}

void Bridge::RejectFile(const FileCheck& check) {
  const fs::path rejected = PathFromText(settings_.watchedDirectory) / kRejectedDirectory;
  const std::string name = TextFromPath(salesFilePath_.filename());
  if (!files_.IsDirectory(rejected) && !files_.CreateDirectory(rejected)) {
    throw BridgeError(TextFromPath(rejected));
  }
  fs::path target = rejected / salesFilePath_.filename();
  // A rejected file is never overwritten: a second one of the same name gets a time stamp.
  if (files_.Exists(target)) target += ProcessedFileStamp(clock_.Now());
  if (!files_.Rename(salesFilePath_, target)) {
    throw BridgeError(text::RenameFailed() + TextFromPath(salesFilePath_) + "\r\n" +
                      text::ReportToIt());
  }
  Tell(text::FileRejected(name, check.line, check.reason), MessageKind::Error);
}

void Bridge::CloseUnknownReceipt() {
  try {
    CloseReceiptLeftOpen();
  } catch (const PrinterError& error) {
    throw PrinterNotReadyError(error.what());
  }
}

void Bridge::LoadFile(const fs::path& path, const std::string& bytes) {
  salesFilePath_ = path;
  fileContent_ = DecodeSalesFile(bytes);
  salesLines_ = fileContent_.lines;
  fileLines_ = fileContent_.fileLines;
  fileName_ = TextFromPath(path.filename());
  fileHash_ = ContentHash(bytes);
  fileLength_ = bytes.size();
  lineTaken_.assign(salesLines_.size(), false);
  doneBefore_.assign(salesLines_.size(), false);
  for (std::size_t i = 0; i < salesLines_.size(); ++i)
    doneBefore_[i] = IsLineMarkedDone(TrimLine(salesLines_[i]));
  keepFileAfterPrinting_ = false;
  receiptRan_ = false;
  previousStepTaken_ = false;
  completeRecorded_ = false;
  writtenHash_ = 0;
  writtenLength_ = 0;
  items_ = 0;
  paidTimes100_ = 0;
  opening_ = ReceiptOpening{};
  fiscalReceiptNumber_ = 0;
  openAssumedFree_ = false;  // a file that opens no receipt leaves nothing for a later one
  printingFile_ = true;
}

JournalRecord Bridge::CurrentRecord(const StepPosition& step) const {
  JournalRecord record;
  record.fileName = fileName_;
  record.contentHash = fileHash_;
  record.contentLength = fileLength_;
  record.step = step;
  record.previousTaken = previousStepTaken_;
  record.items = items_;
  record.paidTimes100 = paidTimes100_;
  record.writtenHash = writtenHash_;
  record.writtenLength = writtenLength_;
  record.kind = opening_.kind;
  record.unp = opening_.unp;
  record.fiscalReceiptNumber = fiscalReceiptNumber_;
  if (step == StepPosition{FilePhase::Receipt, StepPosition::kClosingLine, 0}) {
    record.amounts = AmountsOfReceipt();
    record.ledgerLength = LedgerLength(BridgeDirectory() / kLedgerFileName);
  }
  return record;
}

void Bridge::RecordStep(const StepPosition& step) {
  if (!printingFile_) return;
  if (step.phase == FilePhase::Complete && step.sub == 0 && completeRecorded_) return;
  journal().Append(CurrentRecord(step));
  journalMayHoldFile_ = true;
  previousStepTaken_ = false;
  completeRecorded_ = completeRecorded_ || step.phase == FilePhase::Complete;
}

bool Bridge::HasLineToPrint(char type) const {
  for (std::size_t i = 0; i < salesLines_.size(); ++i) {
    if (RecordTypeOf(salesLines_[i]) == type && !(i < doneBefore_.size() && doneBefore_[i]))
      return true;
  }
  return false;
}

void Bridge::RunFileFrom(const StepPosition& from) {
  const bool hasSale = HasLineToPrint('S');
  if (hasSale && from.phase == FilePhase::Receipt) {
    receiptRan_ = true;
    if (!(StepPosition{FilePhase::Receipt, StepPosition::kOpeningLine, 0} < from)) FixUnp();
    RunReceipt(FilePhase::Receipt,
               OpenFiscalReceiptCommand(settings_.operatorNumber, settings_.password, opening_),
               "CloseFiscalReceipt", from);
  }
  const bool insideLines = from.phase == FilePhase::Lines && from.line >= 0;
  if (insideLines || (from.phase <= FilePhase::Lines && LastRecordPending(salesLines_, 'C'))) {
    RunLinePhase(FilePhase::Lines, from);
  }
  if (from.phase <= FilePhase::Nonfiscal && HasLineToPrint('P') && !hasSale) {
    RunReceipt(FilePhase::Nonfiscal, "OpenNonFiscalReceipt", "CloseNonFiscalReceipt", from);
  }
}

void Bridge::RunReceipt(FilePhase phase, const std::string& openCommand,
                        const std::string& closeCommand, const StepPosition& from) {
  const StepPosition open{phase, StepPosition::kOpeningLine, 0};
  if (!(open < from)) {
    RecordStep(open);
    OpenReceipt(openCommand, phase == FilePhase::Receipt && !opening_.unp.empty());
    if (phase == FilePhase::Receipt) FiscalReceiptOpened();
    items_ = 0;  // a new receipt: nothing sold or paid on it yet
    paidTimes100_ = 0;
    paidKnown_ = true;
    StepTaken();
  }
  RunLinePhase(phase, from);
  RecordStep(StepPosition{phase, StepPosition::kClosingLine, 0});
  ExecuteStep(closeCommand);
  noForeignReceipt_ = true;
  StepTaken();
  if (phase == FilePhase::Receipt) FiscalReceiptClosed();
}

void Bridge::OpenReceipt(const std::string& openCommand, bool withUnp) {
  const bool assumedFree = std::exchange(openAssumedFree_, false);
  std::string refusal;
  try {
    ExecuteStep(openCommand);
    return;
  } catch (const PrinterNotReadyError&) {
    throw;
  } catch (const PrinterError& error) {
    if (withUnp && (printer_->Status() & kSyntaxErrorBit) != 0) {
      throw BridgeError(text::UnpRefused(opening_.unp, error.what()));
    }
    if (!assumedFree) throw;
    refusal = error.what();
  }
  // Refused, so not taken. Another program may have left a receipt open since this
  // run last looked: closed, and this file's opening (still the journal's step) goes again.
  const PrinterReceiptState printer = ReadReceiptState();
  if (!printer.fiscalOpen && !printer.nonfiscalOpen) throw PrinterError(refusal);
  CloseUnknownReceipt();
  ExecuteStep(openCommand);
}

SaleNumberRules Bridge::UnpRules() const {
  return SaleNumberRules{settings_.uniqueSaleNumbers, identity_.deviceSerial};
}

void Bridge::FixUnp() {
  if (!settings_.uniqueSaleNumbers || opening_.kind != ReceiptKind::Sale || !opening_.unp.empty())
    return;
  opening_.unp = NextUnp(files_, BridgeDirectory(), settings_, identity_.deviceSerial);
}

void Bridge::CountUnpUsed(ReceiptKind kind, const std::string& unp) {
  CountUnpOfReceipt(files_, BridgeDirectory(), kind, unp);
}

std::int64_t Bridge::AskOpenReceiptNumber() {
  if (printer_ == nullptr) throw BridgeError(text::NoPrinterObject());
  const std::int64_t number = kestrell::AskOpenReceiptNumber(*printer_);
  printerAnswered_ = true;
  return number;
}

void Bridge::FiscalReceiptOpened() {
  fiscalReceiptNumber_ = FiscalReceiptNumberIn(printer_->LastResult());
  CountUnpUsed(opening_.kind, opening_.unp);
}

void Bridge::FiscalReceiptClosed() {
  const std::int64_t number = FiscalReceiptNumberIn(printer_->LastResult());
  if (number > 0) fiscalReceiptNumber_ = number;
  AppendLedgerLine(CurrentRecord(StepPosition{FilePhase::Receipt, StepPosition::kClosingLine, 0}));
}

void Bridge::AppendLedgerLine(const JournalRecord& receipt) {
  AppendLedgerLineOnce(BridgeDirectory() / kLedgerFileName, receipt, clock_.Now(),
                       identity_.memorySerial);
}

ReceiptAmounts Bridge::AmountsOfReceipt() const {
  ReceiptAmounts amounts;
  std::vector<TotalPayment> payments;
  for (std::size_t i = 0; i < salesLines_.size() && i < lineTaken_.size(); ++i) {
    if (!lineTaken_[i]) continue;
    const std::string line = TrimLine(salesLines_[i]);
    double price = 0, quantity = 0;
    if (RecordTypeOf(line) == 'T') payments.push_back(PaymentOfTotalLine(line));
    if (RecordTypeOf(line) == 'S' && ReadSalesNumber(WordAt(line, 3, kFieldDelimiters), price) &&
        ReadSalesNumber(WordAt(line, 4, kFieldDelimiters), quantity)) {
      amounts.totalTimes100 += SaleAmountTimes100(price, quantity);
    }
  }
  std::int64_t due = amounts.totalTimes100;
  for (const TotalPayment& payment : payments) {
    double amount = 0;
    const std::int64_t offered = payment.amount.empty() || !ReadSalesNumber(payment.amount, amount)
                                     ? due
                                     : AmountTimes100(amount);
    const std::int64_t taken = std::max<std::int64_t>(0, std::min(offered, due));
    (payment.mode == "N" ? amounts.creditTimes100 : amounts.cashTimes100) += taken;
    due -= taken;
  }
  amounts.cashTimes100 += std::max<std::int64_t>(0, due);  // a total without an amount, later
  return amounts;
}

void Bridge::RunLinePhase(FilePhase phase, const StepPosition& from) {
  const std::size_t count = salesLines_.size();
  for (std::size_t i = 0; i < count; ++i) RunLine(phase, i, from);
}

void Bridge::RunLine(FilePhase phase, std::size_t index, const StepPosition& from) {
  const StepPosition step{phase, static_cast<int>(index), 0};
  const StepPosition secondTotal{phase, static_cast<int>(index), 1};
  if (secondTotal < from) return;  // taken before this pass
  const bool runOwnCommand = !(step < from);
  // Lines printed before (a file the cash register added to after it was printed).
  if (index < doneBefore_.size() && doneBefore_[index]) return;
  const std::string line = PreparedLine(index);
  if (line.size() < 2) return;
  // Only a total has a second step to resume at.
  if (!runOwnCommand && line.front() != 'T') return;
  currentPhase_ = phase;

  if (phase == FilePhase::Nonfiscal) {
    if (line.front() != 'P') return;
    RecordStep(step);
    PrintNonfiscalTextLine(line, index);
    return;
  }
  // Outside the receipt only the lines it did not take run again.
  if (phase == FilePhase::Lines && (lineTaken_[index] || (receiptRan_ && line.front() == 'S'))) {
    return;
  }
  switch (line.front()) {
    case 'C':
      RecordStep(step);
      RunCommandRecord(line, index);
      break;
    case 'P':
      RecordStep(step);
      PrintFiscalTextLine(line, index);
      break;
    case 'S':
      RecordStep(step);
      RegisterSaleLine(line, index);
      break;
    case 'T':
      if (runOwnCommand) {
        // What was paid before decides after a failure whether this payment was taken;
        // the printer is asked only when an earlier payment left it unknown.
        if (phase == FilePhase::Receipt && printingFile_ && !paidKnown_) {
          const PrinterReceiptState state = ReadReceiptState();
          items_ = state.items;
          paidTimes100_ = state.paidTimes100;
          paidKnown_ = true;
        }
        RecordStep(step);
      }
      PayTotal(line, index, runOwnCommand);
      break;
    default:
      break;
  }
  if (settings_.linePauseMs > 0) sleeper_.Sleep(settings_.linePauseMs);
}

void Bridge::FinishFile() {
  RecordStep(StepPosition{FilePhase::Complete, StepPosition::kOpeningLine, 0});
  // The last line, and the U and R lines, which are not printed, are marked now.
  for (std::size_t i = 0; i < salesLines_.size(); ++i) {
    const char type = RecordTypeOf(salesLines_[i]);
    const bool opening =
        (type == 'U' || type == 'R') && !(i < doneBefore_.size() && doneBefore_[i]);
    if (!opening && i + 1 < salesLines_.size()) continue;
    MarkLineDone(salesLines_, salesLines_[i], i);
    if (i < fileLines_.size()) MarkLineDone(fileLines_, fileLines_[i], i);
  }
  // Lines the cash register added while the file was printed stay after the marked
  // ones; a file rewritten meanwhile gets the marks on the lines still as they were.
  const std::string current = files_.ReadWholeFile(salesFilePath_);
  if (BeginsWithPart(current, fileLength_, fileHash_)) {
    WriteBack(EncodeSalesFile(fileContent_, fileLines_, ""), current.substr(fileLength_));
    return;
  }
  SalesFileContent now = DecodeSalesFile(current);
  const std::size_t ours = std::min(now.fileLines.size(), fileLines_.size());
  for (std::size_t line = 0; line < ours; ++line) {
    if (now.fileLines[line] == fileContent_.fileLines[line]) now.fileLines[line] = fileLines_[line];
  }
  const auto split = now.fileLines.begin() + static_cast<std::ptrdiff_t>(ours);
  const SalesLines marked(now.fileLines.begin(), split);
  const SalesLines rest(split, now.fileLines.end());
  WriteBack(EncodeSalesFile(now, marked, ""),
            JoinSalesLines(rest) + current.substr(std::min(current.size(), now.completeLength)));
}

void Bridge::WriteBack(const std::string& marked, const std::string& tail) {
  keepFileAfterPrinting_ = TailHasLinesToPrint(tail);
  // Recorded first: a crash after the write-back must not take the file for a new one.
  writtenHash_ = ContentHash(marked);
  writtenLength_ = marked.size();
  RecordStep(StepPosition{FilePhase::Complete, StepPosition::kOpeningLine, 1});
  files_.ReplaceFileContents(salesFilePath_, marked + tail);
}

bool Bridge::TailHasLinesToPrint(std::string_view tail) const {
  const SalesLines lines = DecodeSalesFile(tail).lines;
  return LastRecordPending(lines, 'T') || LastRecordPending(lines, 'C');
}

PassOutcome Bridge::MovePrintedFile() {
  if (!keepFileAfterPrinting_) MoveProcessedFile();
  EndFile();
  return PassOutcome::Moved;
}

void Bridge::EndFile() {
  if (journalMayHoldFile_) journal().Clear();
  journalMayHoldFile_ = false;
  printingFile_ = false;
}

void Bridge::ReplayMarks(const JournalState& state) {
  for (std::size_t k = 0; k < state.records.size(); ++k) {
    const StepPosition& step = state.records[k].step;
    if (step.phase == FilePhase::Receipt) receiptRan_ = true;
    if (k == 0 || !state.records[k].previousTaken) continue;
    const StepPosition& previous = state.records[k - 1].step;
    if (previous.sub == 0 && previous.line >= 0 && previous.line != StepPosition::kClosingLine &&
        static_cast<std::size_t>(previous.line) < salesLines_.size()) {
      MarkHandledLine(static_cast<std::size_t>(previous.line));
    }
  }
}

std::optional<PassOutcome> Bridge::ContinueJournaledFile() {
  if (!journalMayHoldFile_) return std::nullopt;
  const JournalState state = journal().Load();
  if (!state.Active()) {
    journalMayHoldFile_ = false;
    return std::nullopt;
  }
  const JournalRecord& last = state.Last();
  const PrinterReceiptState printer = ReadReceiptState();

  const fs::path path = PathFromText(settings_.watchedDirectory) / PathFromText(last.fileName);
  std::optional<std::string> wholeFile;
  if (files_.Exists(path)) wholeFile = files_.ReadWholeFile(path);
  auto startsWith = [&](std::size_t length, std::uint64_t hash) {
    return wholeFile && BeginsWithPart(*wholeFile, length, hash);
  };
  const bool sameFile = startsWith(last.contentLength, last.contentHash);
  // Only the part that was being printed; lines added since wait for a later pass.
  const std::string printedPart =
      sameFile ? wholeFile->substr(0, last.contentLength) : std::string();

  auto load = [&]() {
    LoadFile(path, printedPart);
    ReplayMarks(state);
    // The receipt as the journal fixed it; a reversal's references are the file's.
    opening_ = CheckSalesFile(fileContent_, UnpRules()).opening;
    opening_.kind = last.kind;
    opening_.unp = last.unp;
    fiscalReceiptNumber_ = last.fiscalReceiptNumber;
  };
  auto resume = [&](const StepPosition& from) {
    RunFileFrom(from);
    FinishFile();
    return MovePrintedFile();
  };
  // The printing of the file ended: only its marks, write-back and move remain.
  auto finishPrinted = [&](const StepPosition& from) -> std::optional<PassOutcome> {
    if (sameFile) {
      load();
      previousStepTaken_ = true;
      return resume(from);
    }
    EndFile();  // changed by someone else, or gone: nothing of it is printed again here
    return std::nullopt;
  };
  // The printer's open receipt is not one this file can go on with.
  auto voidReceipt = [&]() -> std::optional<PassOutcome> {
    Tell(text::ReceiptCannotBeResumed(last.fileName), MessageKind::Information);
    CloseUnknownReceipt();
    EndFile();
    return std::nullopt;
  };

  if (last.step.phase == FilePhase::Complete) {
    // Written back already: only the move remains (unless lines were added meanwhile).
    if (last.step.sub == 1 && startsWith(last.writtenLength, last.writtenHash)) {
      printingFile_ = false;
      keepFileAfterPrinting_ =
          TailHasLinesToPrint(std::string_view(*wholeFile).substr(last.writtenLength));
      salesFilePath_ = path;
      return MovePrintedFile();
    }
    return finishPrinted(StepPosition{FilePhase::Complete, StepPosition::kOpeningLine, 0});
  }

  if (last.step.phase == FilePhase::Receipt) {
    // A receipt the printer opened has used its UNP, whatever became of it since.
    if (printer.fiscalOpen || last.step.line != StepPosition::kOpeningLine) {
      CountUnpUsed(last.kind, last.unp);
    }
    if (!printer.fiscalOpen) {
      // The close was taken: the receipt's ledger line, unless written, and the rest.
      if (last.step.line == StepPosition::kClosingLine) {
        AppendLedgerLine(last);
        return finishPrinted(StepPosition{FilePhase::Lines, StepPosition::kOpeningLine, 0});
      }
      // Never opened: printed from its start with the UNP fixed for it (none, if UNPs
      // were turned off meanwhile).
      if (last.step.line == StepPosition::kOpeningLine && sameFile) {
        load();
        if (!settings_.uniqueSaleNumbers && opening_.kind == ReceiptKind::Sale)
          opening_.unp.clear();
        if (printer.nonfiscalOpen) CloseUnknownReceipt();
        return resume(StepPosition{FilePhase::Receipt, StepPosition::kOpeningLine, 0});
      }
      // Gone from the printer after it opened: the file is printed from its start
      // as a new receipt.
      EndFile();
      return std::nullopt;
    }
    if (!sameFile) return voidReceipt();
    load();
    // Its opening's reply was lost: the printer is asked, so that the ledger has it.
    if (fiscalReceiptNumber_ == 0) fiscalReceiptNumber_ = AskOpenReceiptNumber();
    receiptRan_ = true;
    StepPosition from = last.step;
    bool taken = false;
    if (last.step.line == StepPosition::kOpeningLine) {
      taken = true;  // the receipt is open
      from = StepPosition{FilePhase::Receipt, 0, 0};
    } else if (last.step.line != StepPosition::kClosingLine && last.step.sub == 0) {
      const std::size_t index = static_cast<std::size_t>(last.step.line);
      const char type =
          index < salesLines_.size() ? RecordTypeOf(TrimLine(salesLines_[index])) : '\0';
      if (type == 'S') {
        if (printer.items == last.items + 1) {
          taken = true;
        } else if (printer.items != last.items) {
          return voidReceipt();  // the printer's receipt is not the one the journal knows
        }
      } else if (type == 'T') {
        taken = printer.paidTimes100 > last.paidTimes100;
      }
      if (taken) {
        MarkHandledLine(index);
        from = StepPosition{FilePhase::Receipt, last.step.line, 1};
      }
    }
    items_ = printer.items;
    paidTimes100_ = printer.paidTimes100;
    previousStepTaken_ = taken;
    return resume(from);
  }

  // A phase after the receipt: command records or the non-fiscal receipt.
  if (printer.fiscalOpen) CloseUnknownReceipt();  // not this file's: its receipt was closed
  if (!sameFile) {
    EndFile();
    return std::nullopt;
  }
  load();
  StepPosition from = last.step;
  bool taken = false;
  if (last.step.phase == FilePhase::Nonfiscal) {
    if (last.step.line == StepPosition::kOpeningLine) {
      taken = printer.nonfiscalOpen;
    } else if (last.step.line == StepPosition::kClosingLine) {
      taken = !printer.nonfiscalOpen;
    } else if (!printer.nonfiscalOpen) {
      from = StepPosition{FilePhase::Nonfiscal, StepPosition::kOpeningLine, 0};  // it is gone
    }
    if (taken) from = StepPosition{last.step.phase, last.step.line, 1};
  }
  previousStepTaken_ = taken;
  return resume(from);
}

void Bridge::MoveProcessedFile() {
  const fs::path processed = PathFromText(settings_.watchedDirectory) / kProcessedDirectory;
  if (!files_.IsDirectory(processed) && !files_.CreateDirectory(processed)) {
    throw BridgeError(TextFromPath(processed));
  }
  // The file of this pass, not a new search: a file that arrived meanwhile and
  // sorts first must not be moved away unprinted.
  const fs::path& source = salesFilePath_;
  if (source.empty() || !files_.Exists(source)) return;
  fs::path target = processed / source.filename();
  if (settings_.keepProcessedFiles) target += ProcessedFileStamp(clock_.Now());
  if (files_.Exists(target)) files_.Remove(target);  // a failure shows in the rename
  if (!files_.Rename(source, target)) {
    throw BridgeError(text::RenameFailed() + TextFromPath(source) + "\r\n" + text::ReportToIt());
  }
}

// --- Translation ----------------------------------------------------------------

// The shop's own text, trimmed, with "OK" in its status field. Lines are sent in the
// DOS code table when useDosCodeTable is on, but kept in code page 1251 in the file.
void Bridge::MarkHandledLine(std::size_t index) {
  MarkLineDone(salesLines_, TrimLine(salesLines_[index]), index);
  // The file keeps its own encoding: a UTF-8 line gets the same mark.
  if (index < fileLines_.size()) {
    std::string& own = fileLines_[index];
    if (fileContent_.encoding == SalesFileEncoding::Cp1251) {
      own = salesLines_[index];
    } else if (tallerin::Utf8FromCp1251(tallerin::Cp1251FromUtf8(own)) == own) {
      own = tallerin::Utf8FromCp1251(salesLines_[index]);
    } else {
      own = MarkedLine(TrimLine(own));  // beyond code page 1251: marked as it stands
    }
  }
  if (index < lineTaken_.size()) lineTaken_[index] = true;
  previousStepTaken_ = true;
}

std::string Bridge::PreparedLine(std::size_t index) const {
  return ForPrinter(TrimLine(salesLines_[index]));
}

std::string Bridge::ForPrinter(const std::string& text) const {
  return settings_.useDosCodeTable ? EncodeForDos(text) : text;
}

void Bridge::RunReceiptLines() {
  lineTaken_.resize(salesLines_.size(), false);
  RunLinePhase(FilePhase::Receipt, StepPosition{FilePhase::Receipt, StepPosition::kOpeningLine, 0});
}

void Bridge::RunNonfiscalLines() {
  lineTaken_.resize(salesLines_.size(), false);
  RunLinePhase(FilePhase::Nonfiscal,
               StepPosition{FilePhase::Nonfiscal, StepPosition::kOpeningLine, 0});
}

void Bridge::PrintFiscalTextLine(const std::string& line, std::size_t index) {
  PrintTextLine("FiscalText ", line, index);
}

void Bridge::PrintNonfiscalTextLine(const std::string& line, std::size_t index) {
  PrintTextLine("NonfiscalText ", line, index);
}

void Bridge::PrintTextLine(const std::string& commandWord, const std::string& line,
                           std::size_t index) {
  if (line.find(';') == std::string::npos) return;
  int result = 0;
  // Each data field is one command.
  for (const std::string& field : DataFields(line)) {
    if (!field.empty()) result = ExecuteStep(commandWord + field);
  }
  if (result == 0) MarkHandledLine(index);
}

void Bridge::RegisterSaleLine(const std::string& line, std::size_t index) {
  try {
    const std::string item = WordAt(line, 2, kFieldDelimiters);
    const std::string price = PrinterNumber(WordAt(line, 3, kFieldDelimiters));
    const std::string quantity = PrinterNumber(WordAt(line, 4, kFieldDelimiters));
    const std::string taxGroup = ForPrinter(text::SaleTaxGroup());
    lastCommandResult_ = static_cast<std::int16_t>(
        ExecuteStep("RegisterItem " + item + "\t" + taxGroup + price + "*" + quantity));
  } catch (const PrinterNotReadyError&) {
    throw;  // not refused: whether the printer took it is decided when it is back
  } catch (const std::exception&) {
    Tell(text::DataError(), MessageKind::Information);
    return;
  }
  ++items_;
  MarkHandledLine(index);
}

void Bridge::PayTotalLine(const std::string& receivedLine, std::size_t index) {
  PayTotal(receivedLine, index, true);
}

void Bridge::PayTotal(const std::string& receivedLine, std::size_t index, bool sendPayment) {
  const TotalPayment payment = PaymentOfTotalLine(ForPrinter(receivedLine));
  if (sendPayment) {
    const std::string command =
        payment.amount.empty() ? "Total \t" : "Total \t" + payment.mode + payment.amount;
    paidKnown_ = false;  // what the printer counts as paid (the rest, change) is its own
    lastCommandResult_ = static_cast<std::int16_t>(ExecuteStep(command));
    if (lastCommandResult_ == 0) MarkHandledLine(index);
  }
  if (payment.mode == "N" || settings_.secondTotal != 0) {
    RecordStep(StepPosition{currentPhase_, static_cast<int>(index), 1});
    try {
      ExecuteStep("Total \t");
    } catch (const PrinterNotReadyError&) {
      throw;  // sent again when the printer is back
    } catch (const std::exception&) {
      // A refusal of the second total does not matter.
    }
  }
}

void Bridge::RunCommandRecord(const std::string& receivedRecord, std::size_t lineIndex) {
  // A report button before the printer answered the start-up steps: they come first.
  if (!printerKnown_) {
    try {
      LearnPrinter();
    } catch (const PrinterNotReadyError& error) {
      NotePrinterReady(false, error.what());
      throw;
    }
  }
  const std::string record = ForPrinter(receivedRecord);
  const CommandRecordFields fields = SplitCommandRecord(record);
  if (const auto command =
          CommandTextForKey(fields.key, fields.firstArgument, fields.secondArgument)) {
    lastCommandResult_ = static_cast<std::int16_t>(ExecuteStep(*command));
  }
  if (lastCommandResult_ == 0 && lineIndex > 0) MarkHandledLine(lineIndex);
}

}  // namespace kestrell
