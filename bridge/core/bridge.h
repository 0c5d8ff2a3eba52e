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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/core/platform.h"
#include "bridge/core/printer.h"
#include "bridge/core/printer_status.h"
#include "bridge/core/receipt_journal.h"
#include "bridge/core/receipt_opening.h"
#include "bridge/core/sales_file.h"
#include "bridge/core/sales_lines.h"
#include "bridge/core/settings.h"
#include "bridge/core/task_queue.h"

namespace kestrell {

// How one tick's pass ended.
enum class PassOutcome {
  Busy,            // another pass is still running; nothing was done
  NoFile,          // no sales file waits in the directory
  NotConnected,    // a file waits but the printer is not connected
  NothingToPrint,  // the first file has no pending last T or C line; it stays
  Moved,           // the file was printed, written back and moved
  TaskPrinted,     // a task of the task queue was printed and finished
  Failed,          // an error ended the pass and was shown; the file stays
  Waiting,         // the printer is not ready, or the pause after a failed pass
                   // runs; the file and any open receipt wait for a later pass
};

// Sub-directory of the watched directory with the bridge's own files; never taken
// for a sales file.
inline constexpr const char* kBridgeDirectory = "kestrell";
inline constexpr const char* kJournalFileName = "receipts.journal";
inline constexpr const char* kLockFileName = "lock";
// Sub-directory of the watched directory for files that cannot be printed as they stand.
inline constexpr const char* kRejectedDirectory = "otkazani";

// First file in `directory` whose name begins with `prefix` (letter case ignored;
// empty prefix: every file), in the order of the names; never a sub-directory or
// a temporary file of ReplaceFileContents. Empty when there is none.
std::filesystem::path FindFirstSalesFile(const std::filesystem::path& directory,
                                         const std::string& prefix);
// Every such file, full paths in the order of the names.
std::vector<std::filesystem::path> SalesFileCandidates(const std::filesystem::path& directory,
                                                       const std::string& prefix);

// "dd-mm-yy_hh-nn-ss-zzz", appended to a processed file's name when it is kept.
std::string ProcessedFileStamp(const LocalTime& time);

class Bridge {
 public:
  Bridge(BridgeSettings settings, BridgeUi& ui, Clock& clock, Sleeper& sleeper, FileOps& files);

  BridgeSettings& settings() { return settings_; }
  const BridgeSettings& settings() const { return settings_; }

  // The receipt journal of the watched directory, unless a test gave its own.
  void SetJournal(std::unique_ptr<ReceiptJournal> journal) {
    journal_ = std::move(journal);
    journalGiven_ = true;
  }
  ReceiptJournal& journal();

  // The tasks printed in the same queue as the sales files; none: files alone. Not owned.
  void SetTaskQueue(TaskQueue* tasks) { tasks_ = tasks; }

  // The bridge's own sub-directory of the watched directory.
  std::filesystem::path BridgeDirectory() const;

  // The printer object; none until the shell made it. Not owned.
  void SetPrinter(Printer* printer) { printer_ = printer; }
  Printer* printer() const { return printer_; }

  bool DeviceConnected() const { return deviceConnected_; }
  // As after a start-up whose steps the printer answered (connected true), or before
  // any (false).
  void SetDeviceConnected(bool connected) {
    deviceConnected_ = connected;
    printerKnown_ = connected;
  }
  std::int16_t LastCommandResult() const { return lastCommandResult_; }

  const SalesLines& salesLines() const { return salesLines_; }
  const std::filesystem::path& SalesFilePath() const { return salesFilePath_; }

  // --- One bridge per watched directory ----------------------------------------
  // Takes the watched directory for this process (a lock file in its sub-directory
  // kestrell). HeldByOther: another bridge prints from it. A directory that does
  // not exist yet is taken by the first pass that finds it.
  LockOutcome ClaimWatchedDirectory();

  // --- Start-up -----------------------------------------------------------------
  // Connects to device 0. False (after the message box) when the connection fails.
  bool ConnectToDevice();
  // Throws when there is no printer object or a member fails.
  DeviceIdentity ReadDeviceIdentity();
  // True when the reply to printer command 128 holds the letter "А" (0xC0), or when
  // the printer refuses the command; PrinterNotReadyError when it does not answer.
  // The start-up sets useDosCodeTable to the opposite.
  bool ProbeCodeTable();
  // The start-up after the object was made: connect, then the steps that must be
  // answered before anything is printed (AwaitPrinter). Sets DeviceConnected; true
  // when connected, whether or not the printer answered yet.
  bool StartUp();
  // The start-up steps, unless done: the status with the clean-up of a receipt left
  // open, the identity and the code-table probe. A printer that does not answer, or
  // cannot print, is reported not ready and asked again after the pause of a failed
  // pass; until then no file, receipt or command record is sent. True once done
  // (the shell hears it through BridgeUi::PrinterIdentified).
  bool AwaitPrinter();
  bool PrinterKnown() const { return printerKnown_; }
  const DeviceIdentity& identity() const { return identity_; }

  // --- Polling ------------------------------------------------------------------
  // One polling pass, unless one is already running (a message box shown during a
  // pass must not let a tick start another) or the pause after a failed pass still
  // runs. An error is shown once as an error box; a printer that is not ready is
  // reported once through the shell's readiness notice.
  PassOutcome Tick();
  // The pass itself: first the file the journal holds, if any, else the first
  // waiting file. Errors are thrown.
  PassOutcome PollingPass();
  // Prints the file at SalesFilePath(); true when it was printed, written back and
  // is to be moved.
  bool ProcessSalesFile();
  // Moves the file just processed into the sub-directory obraboteni.
  void MoveProcessedFile();
  bool PrinterReady() const { return printerReady_; }
  // The system reports `name` renamed into the watched directory or closed by its
  // writer: complete, so the pass needs no second look to see it settled.
  void FileSettled(const std::filesystem::path& name);

  // --- Translation of SalesLines ------------------------------------------------
  void LoadSalesLines(SalesLines lines) { salesLines_ = std::move(lines); }
  // The line passes over every line of SalesLines (their commands are journaled
  // while a sales file is printed).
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
  // Execute for a step of a sales file: a printer that is not ready turns into
  // PrinterNotReadyError; a refusal of the command stays a PrinterError.
  int ExecuteStep(const std::string& command);
  // Status and receipt counters; throws PrinterNotReadyError.
  PrinterReceiptState ReadReceiptState();
  // The start-up steps; throws PrinterNotReadyError while the printer does not answer.
  void LearnPrinter();
  // Closes a receipt the journal does not know, as the start-up clean-up does;
  // CloseUnknownReceipt reports a printer that fails meanwhile as not ready.
  void CloseReceiptLeftOpen();
  void CloseUnknownReceipt();
  bool JournalHoldsReceipt();
  void PayTotal(const std::string& line, std::size_t index, bool sendPayment);

  // One sales file, from reading it to moving it.
  void LoadFile(const std::filesystem::path& path, const std::string& bytes);
  bool HasLineToPrint(char type) const;
  // A message about a file passed over, shown once while the file stays as it is.
  void NoteOnce(const std::filesystem::path& file, const std::string& message);
  // A message to the user: inside a pass it must not hold up printing.
  void Tell(const std::string& message, MessageKind kind);
  // Whether the file read now needs no second look: the system reported it settled,
  // or an earlier pass read the same bytes.
  bool FileIsSettled(const std::filesystem::path& file, const std::string& bytes);
  // Opens a receipt; a refusal with no state read before is retried once after
  // closing a receipt another program left open. A refusal of an opening with a UNP
  // for its data is said as such.
  void OpenReceipt(const std::string& openCommand, bool withUnp);
  // The UNP of a sale receipt about to be opened, unless it has one: the printer's
  // serial, the operator code and the number after the printer's last.
  void FixUnp();
  // A sale's UNP counts as used once the printer opened its receipt.
  void CountUnpUsed(ReceiptKind kind, const std::string& unp);
  // The fiscal receipt number of the receipt open on the printer; 0 when it does not say.
  std::int64_t AskOpenReceiptNumber();
  void FiscalReceiptOpened();
  void FiscalReceiptClosed();
  // What the lines taken on the receipt amount to, its payments with the rest in cash.
  ReceiptAmounts AmountsOfReceipt() const;
  // The ledger line of the receipt a journal record describes; once only, for a
  // record of its closing step.
  void AppendLedgerLine(const JournalRecord& receipt);
  SaleNumberRules UnpRules() const;
  // Whether the task queue's next task arrived before every file waiting.
  bool TaskArrivedBefore(const std::vector<std::filesystem::path>& candidates);
  // The task queue's next task; a printer that answered it is back.
  PassOutcome PrintTask();
  void ForgetNotesOfFilesGone(const std::vector<std::filesystem::path>& candidates);
  // Moves a file that cannot be printed as it stands into otkazani, and says why.
  void RejectFile(const FileCheck& check);
  void RunFileFrom(const StepPosition& from);
  // One receipt of the file from `from`: its opening (unless taken before), the
  // phase's lines, its closing.
  void RunReceipt(FilePhase phase, const std::string& openCommand, const std::string& closeCommand,
                  const StepPosition& from);
  void RunLinePhase(FilePhase phase, const StepPosition& from);
  void RunLine(FilePhase phase, std::size_t index, const StepPosition& from);
  // The journal's record of the file at this step, as things stand.
  JournalRecord CurrentRecord(const StepPosition& step) const;
  void RecordStep(const StepPosition& step);
  void StepTaken() { previousStepTaken_ = true; }
  void FinishFile();
  std::optional<PassOutcome> ContinueJournaledFile();
  void ReplayMarks(const JournalState& state);
  void WriteBack(const std::string& marked, const std::string& tail);
  bool TailHasLinesToPrint(std::string_view tail) const;
  // Moves the file just printed, unless lines added meanwhile wait in it, and ends it.
  PassOutcome MovePrintedFile();
  void EndFile();

  void NotePrinterReady(bool ready, const std::string& reason);
  void PauseAfterFailure();
  void PrintTextLine(const std::string& commandWord, const std::string& line, std::size_t index);
  // The trimmed line i, as the printer takes it.
  std::string PreparedLine(std::size_t index) const;
  // Code page 1251 text as the printer takes it: in the DOS code table when that is on.
  std::string ForPrinter(const std::string& text) const;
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
  std::unique_ptr<HeldLock> directoryLock_;
  std::filesystem::path lockedDirectory_;

  // The file being printed.
  std::unique_ptr<ReceiptJournal> journal_;
  bool journalGiven_ = false;
  bool journalMayHoldFile_ = true;  // until a look found it empty
  bool printingFile_ = false;       // its commands are journaled
  bool completeRecorded_ = false;
  FilePhase currentPhase_ = FilePhase::Receipt;
  std::string fileName_;
  std::uint64_t fileHash_ = 0;  // of the part being printed
  std::size_t fileLength_ = 0;  // its bytes, from the file's start
  SalesFileContent fileContent_;
  SalesLines fileLines_;                // as in the file, marked as printed
  std::vector<bool> doneBefore_;        // lines marked in the file before this printing
  bool keepFileAfterPrinting_ = false;  // lines added meanwhile wait to be printed
  std::uint64_t writtenHash_ = 0;       // of the marked lines written back
  std::size_t writtenLength_ = 0;
  // What the passes know of a file of the directory, forgotten once it is gone.
  struct FileNotes {
    std::string shownMessage;                   // the message shown about it
    std::optional<std::uint64_t> lastLookHash;  // of the bytes an earlier pass read
    std::optional<std::int64_t> firstSeenMs;    // when a pass first found it
    bool settled = false;  // the system reported it renamed in or closed by its writer
  };
  std::map<std::string, FileNotes> fileNotes_;  // by the file's full path
  FileNotes& NotesOf(const std::filesystem::path& file);
  TaskQueue* tasks_ = nullptr;
  std::vector<bool> lineTaken_;  // lines marked in this printing
  // The file's fiscal receipt: its opening and its number from the printer (0: not known).
  ReceiptOpening opening_;
  std::int64_t fiscalReceiptNumber_ = 0;
  bool receiptRan_ = false;
  bool previousStepTaken_ = false;
  int items_ = 0;
  std::int64_t paidTimes100_ = 0;
  // What this run knows of the printer without asking it: no receipt is open but the
  // one being printed (false at start and after any failure), and the sum paid on
  // the open receipt (false after a payment, whose counting is the printer's).
  bool noForeignReceipt_ = false;
  bool paidKnown_ = false;
  bool openAssumedFree_ = false;            // this file's opening relies on noForeignReceipt_
  std::optional<StepPosition> resumeFrom_;  // set while a journaled file resumes

  // The start-up steps, and what they found.
  bool printerKnown_ = false;
  DeviceIdentity identity_;

  // Waiting for the printer, and errors shown once.
  bool printerReady_ = true;
  bool printerAnswered_ = false;  // in this pass
  int pauseMs_ = 0;
  std::int64_t nextPassAtMs_ = 0;
  std::string lastShownError_;
};

}  // namespace kestrell
