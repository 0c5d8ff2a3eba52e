// The receipt engine: prints a receipt given as a list of steps, exactly once.
//
// Each step is journaled (receipt_journal.h, the job's key in place of a file
// name) and synced before it is sent. A printer that does not answer or cannot
// print raises PrinterNotReadyError and leaves the journal as it is; the next Run
// of the same job reads the printer's counters (items for a sale, the sum paid
// for a payment, the sum for a subtotal's discount or surcharge, whether the
// receipt is open for its opening and its close) and goes on from the step the
// printer had not taken. A step the printer refuses ends the job: the receipt it
// opened is voided or closed by the printer's own clean-up, never left half-printed.
//
// The HTTP tasks are printed through it; the sales-file queue (Bridge) keeps its
// own line passes, sharing printer_status.h and receipt_opening.h with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridge/core/platform.h"
#include "bridge/core/printer.h"
#include "bridge/core/printer_status.h"
#include "bridge/core/receipt_journal.h"
#include "bridge/core/receipt_opening.h"

namespace kestrell {

enum class StepKind {
  OpenFiscal,
  OpenNonfiscal,
  Sale,
  Text,
  Subtotal,  // with a discount or surcharge on the sum so far
  Payment,
  SecondTotal,  // a total after the payment; its refusal does not matter
  Command,      // outside any receipt: a report, cash in or out, a raw command
  Close,
};

struct ReceiptStep {
  StepKind kind = StepKind::Command;
  std::string command;  // code page 1251, as the printer takes it
};

// One receipt, or one command, of an intake.
struct PrintJob {
  std::string key;  // the intake's name of it, in the journal
  std::vector<ReceiptStep> steps;
  ReceiptKind kind = ReceiptKind::Sale;
  std::string unp;         // fixed before the opening; empty: none
  ReceiptAmounts amounts;  // for the receipt ledger
};

struct PrintOutcome {
  bool ok = false;
  std::string refusal;  // why not, code page 1251
  std::int64_t fiscalReceiptNumber = 0;
  std::string lastReply;  // the data of the last step's reply (not kept across a restart)
};

// What the engine works with besides its journal.
struct EngineServices {
  Printer& printer;
  FileOps& files;
  Clock& clock;
  std::filesystem::path bridgeDirectory;  // the UNP counters and the receipt ledger
  std::string memorySerial;               // of the printer's fiscal memory, for the ledger
  bool useDosCodeTable = false;           // the letters of a receipt left open's service total
};

// The commands of a job, as the journal fixes them.
std::uint64_t StepsHash(const std::vector<ReceiptStep>& steps);

class ReceiptEngine {
 public:
  explicit ReceiptEngine(ReceiptJournal& journal) : journal_(journal) {}

  // The last record of the job the journal holds unfinished (its key, its UNP);
  // nothing when none. Throws JournalError.
  std::optional<JournalRecord> Unfinished();
  // Prints the job, or finishes it when the journal holds it. Throws
  // PrinterNotReadyError (to be run again when the printer is back) and
  // JournalError (nothing was sent).
  PrintOutcome Run(const PrintJob& job, const EngineServices& services);
  // The job's result is kept by its intake: the journal forgets it.
  void Forget() { journal_.Clear(); }

 private:
  PrintOutcome PrintFrom(std::size_t first, bool previousTaken);
  PrintOutcome Resume(const JournalRecord& last);
  PrintOutcome Refused(const std::string& reason);
  PrintOutcome Finished();
  void Record(std::size_t index, FilePhase phase, int sub = 0);
  void Send(const std::string& command);
  // Closes a receipt no job will finish, as the bridge's start-up clean-up does.
  void CloseReceiptLeftOpen();
  // Voids or closes whatever receipt is open, the printer's own clean-up.
  void CloseOpenReceipt();
  void CountUnpUsed();
  void AppendLedgerLine(const JournalRecord& close);
  FilePhase Phase() const;  // of every step of the job

  ReceiptJournal& journal_;
  // The job being run.
  const PrintJob* job_ = nullptr;
  const EngineServices* services_ = nullptr;
  std::uint64_t hash_ = 0;
  int items_ = 0;
  std::int64_t paidTimes100_ = 0;
  std::int64_t sumTimes100_ = 0;
  bool previousTaken_ = false;
  std::int64_t fiscalReceiptNumber_ = 0;
  std::string lastReply_;
  std::optional<std::uint64_t> closeLedgerLength_;
};

}  // namespace kestrell
