/*
 * Prints a job's steps one at a time, writing a journal record before each command so that a
 * restart knows which step was in flight. Run resets the per-job counters, then either resumes the
 * job the journal holds or clears a receipt left open and prints from the first step. Resume
 * compares the printer's counters with the last record to decide whether that step was taken.
 * Every path ends in Finished or Refused, whose Complete record (sub 0 or 1) a later Run replays
 * without printing. job_ and services_ point at Run's arguments, so the private members are only
 * meant to be called within Run.
 */
#include "bridge/core/receipt_engine.h"

#include "bridge/core/bridge_texts.h"
#include "bridge/core/receipt_ledger.h"
#include "bridge/core/sales_lines.h"

namespace kestrell {

// Each step adds its kind as one digit, then its command and a newline. A changed command, kind or
// order of steps therefore changes the hash that Resume checks.
std::uint64_t StepsHash(const std::vector<ReceiptStep>& steps) {
  std::string all;
  for (const ReceiptStep& step : steps) {
    all += static_cast<char>('0' + static_cast<int>(step.kind));
    all += step.command;
    all += '\n';
  }
  return ContentHash(all);
}

std::optional<JournalRecord> ReceiptEngine::Unfinished() {
  const JournalState state = journal_.Load();
  if (!state.Active()) return std::nullopt;
  return state.Last();
}

// The engine runs job after job, so the previous job's counters are reset first.
PrintOutcome ReceiptEngine::Run(const PrintJob& job, const EngineServices& services) {
  job_ = &job;
  services_ = &services;
  hash_ = StepsHash(job.steps);
  items_ = 0;
  paidTimes100_ = 0;
  sumTimes100_ = 0;
  fiscalReceiptNumber_ = 0;
  lastReply_.clear();
  const JournalState state = journal_.Load();
  if (state.Active() && state.Last().fileName == job.key) return Resume(state.Last());
  // Another job's unfinished receipt stops this one before anything is sent, so that receipt is
  // not lost.
  if (state.Active()) throw JournalError(text::ReceiptCannotBeResumed(state.Last().fileName));
  // An empty job is still marked complete, so a repeat of it is answered from the journal.
  if (job.steps.empty()) return Finished();
  // A receipt nobody will finish would refuse this one's opening.
  const PrinterReceiptState printer = ReadReceiptState(services.printer);
  if (printer.fiscalOpen || printer.nonfiscalOpen) CloseReceiptLeftOpen();
  return PrintFrom(0, false);
}

// Example: a job starting with OpenNonfiscal is in the Nonfiscal phase for every step; an empty
// job, or one starting with a command, is in Lines.
FilePhase ReceiptEngine::Phase() const {
  const StepKind first = job_->steps.empty() ? StepKind::Command : job_->steps.front().kind;
  return first == StepKind::OpenFiscal      ? FilePhase::Receipt
         : first == StepKind::OpenNonfiscal ? FilePhase::Nonfiscal
                                            : FilePhase::Lines;
}

// Records the step at index before it is sent, with the counters as they stand. If Append throws
// JournalError, the step is not sent.
void ReceiptEngine::Record(std::size_t index, FilePhase phase, int sub) {
  JournalRecord record;
  record.fileName = job_->key;
  record.contentHash = hash_;
  record.contentLength = job_->steps.size();
  record.step = StepPosition{phase, static_cast<int>(index), sub};
  record.previousTaken = previousTaken_;
  record.items = items_;
  record.paidTimes100 = paidTimes100_;
  record.sumTimes100 = sumTimes100_;
  record.kind = job_->kind;
  record.unp = job_->unp;
  record.fiscalReceiptNumber = fiscalReceiptNumber_;
  // Only a fiscal close stores the amounts and the ledger length taken before its line. A resume
  // that finds the close taken can then write that line from this record alone.
  if (index < job_->steps.size() && job_->steps[index].kind == StepKind::Close &&
      phase == FilePhase::Receipt) {
    record.amounts = job_->amounts;
    record.ledgerLength = LedgerLength(services_->bridgeDirectory / kLedgerFileName);
    closeLedgerLength_ = record.ledgerLength;
  }
  journal_.Append(record);
  // The flag belongs to the record just written; PrintFrom sets it again after each step the
  // printer takes.
  previousTaken_ = false;
}

void ReceiptEngine::Send(const std::string& command) {
  Printer& printer = services_->printer;
  try {
    printer.ExecuteCommand(command);
  } catch (const PrinterError& error) {
    ThrowUnlessRefused(printer, error);
    // Reaching here, the printer answered and refused, so the original PrinterError goes on as a
    // refusal.
    throw;
  }
  lastReply_ = printer.LastResult();
}

PrintOutcome ReceiptEngine::PrintFrom(std::size_t first, bool previousTaken) {
  previousTaken_ = previousTaken;
  // What the printer counts as paid (the rest, change) is its own after a payment.
  bool paidKnown = true;
  for (std::size_t i = first; i < job_->steps.size(); ++i) {
    const ReceiptStep& step = job_->steps[i];
    // A discount or surcharge is told taken by the sum it changed.
    if ((step.kind == StepKind::Payment && !paidKnown) || step.kind == StepKind::Subtotal) {
      // Counters are read before a subtotal so its record holds the sum before the discount. They
      // are also read before a second payment so its record holds what the printer counts as paid.
      const PrinterReceiptState state = ReadReceiptState(services_->printer);
      items_ = state.items;
      paidTimes100_ = state.paidTimes100;
      sumTimes100_ = state.sumTimes100;
      paidKnown = true;
    }
    const FilePhase phase = Phase();
    // A crash between Record and Send leaves this step as the last record, which Resume checks
    // against the printer.
    Record(i, phase);
    try {
      Send(step.command);
    } catch (const PrinterNotReadyError&) {
      throw;
    } catch (const PrinterError& error) {
      if (step.kind == StepKind::SecondTotal) continue;  // a refusal of it does not matter
      return Refused(error.what());
    }
    previousTaken_ = true;
    switch (step.kind) {
      case StepKind::OpenFiscal:
        // The opening's reply carries the fiscal receipt number, and the new receipt's counters
        // start from zero.
        fiscalReceiptNumber_ = FiscalReceiptNumberIn(lastReply_);
        CountUnpUsed();
        items_ = 0;
        paidTimes100_ = 0;
        sumTimes100_ = 0;
        break;
      case StepKind::Sale:
        ++items_;
        break;
      case StepKind::Payment:
        paidKnown = false;
        break;
      case StepKind::Close:
        if (phase == FilePhase::Receipt) {
          // A number of 0 in the closing reply keeps the one from the opening or from
          // AskOpenReceiptNumber.
          const std::int64_t number = FiscalReceiptNumberIn(lastReply_);
          if (number > 0) fiscalReceiptNumber_ = number;
          JournalRecord close;
          close.fileName = job_->key;
          close.kind = job_->kind;
          close.unp = job_->unp;
          close.fiscalReceiptNumber = fiscalReceiptNumber_;
          close.amounts = job_->amounts;
          close.ledgerLength = closeLedgerLength_;
          AppendLedgerLine(close);
        }
        break;
      default:
        break;
    }
  }
  return Finished();
}

PrintOutcome ReceiptEngine::Finished() {
  Record(job_->steps.size(), FilePhase::Complete, 0);
  return PrintOutcome{true, std::string(), fiscalReceiptNumber_, lastReply_};
}

PrintOutcome ReceiptEngine::Refused(const std::string& reason) {
  // A printer that does not answer raises PrinterNotReadyError here, leaving the journal at the
  // refused step.
  const PrinterReceiptState state = ReadReceiptState(services_->printer);
  if (state.fiscalOpen || state.nonfiscalOpen) CloseOpenReceipt();
  Record(job_->steps.size(), FilePhase::Complete, 1);
  return PrintOutcome{false, reason, fiscalReceiptNumber_, lastReply_};
}

void ReceiptEngine::CloseReceiptLeftOpen() {
  // The 1251 text is re-encoded with EncodeForDos when the printer takes DOS letters. A receipt
  // still open, or a PrinterError, becomes PrinterNotReadyError, so the job waits instead of
  // opening over it.
  const std::string& serviceTotal = text::ServiceTotalCommand();
  std::int16_t ignored = 0;
  try {
    if (!kestrell::CloseReceiptLeftOpen(
            services_->printer,
            services_->useDosCodeTable ? EncodeForDos(serviceTotal) : serviceTotal, ignored)) {
      throw PrinterNotReadyError(text::ReceiptStillOpen());
    }
  } catch (const PrinterNotReadyError&) {
    throw;
  } catch (const PrinterError& error) {
    throw PrinterNotReadyError(error.what());
  }
}

void ReceiptEngine::CloseOpenReceipt() {
  Printer& printer = services_->printer;
  try {
    printer.CloseAll();
    if (printer.IsOpen() > 0) throw PrinterNotReadyError(text::ReceiptStillOpen());
  } catch (const PrinterNotReadyError&) {
    throw;
  } catch (const PrinterError& error) {
    throw PrinterNotReadyError(error.what());
  }
}

void ReceiptEngine::CountUnpUsed() {
  CountUnpOfReceipt(services_->files, services_->bridgeDirectory, job_->kind, job_->unp);
}

void ReceiptEngine::AppendLedgerLine(const JournalRecord& close) {
  AppendLedgerLineOnce(services_->bridgeDirectory / kLedgerFileName, close, services_->clock.Now(),
                       services_->memorySerial);
}

PrintOutcome ReceiptEngine::Resume(const JournalRecord& last) {
  // Comes from the journal, because a restart loses the reply that gave it.
  fiscalReceiptNumber_ = last.fiscalReceiptNumber;
  if (last.contentHash != hash_ || last.contentLength != job_->steps.size())
    return Refused(text::ReceiptStepsChanged());
  // A finished job is answered from its Complete record without touching the printer; no reply
  // survives a restart, so lastReply is empty.
  if (last.step.phase == FilePhase::Complete) {
    if (last.step.sub == 0) return PrintOutcome{true, std::string(), fiscalReceiptNumber_, {}};
    return PrintOutcome{false, text::StepRefusedBefore(), fiscalReceiptNumber_, {}};
  }
  const PrinterReceiptState printer = ReadReceiptState(services_->printer);
  const std::size_t index = static_cast<std::size_t>(last.step.line);
  if (index >= job_->steps.size()) return Refused(text::ReceiptStepsChanged());
  const StepKind kind = job_->steps[index].kind;
  // The counters start from the printer's, since the step in flight may have changed them.
  items_ = printer.items;
  paidTimes100_ = printer.paidTimes100;
  sumTimes100_ = printer.sumTimes100;

  if (last.step.phase == FilePhase::Receipt) {
    // A receipt the printer opened has used its UNP, whatever became of it since.
    if (printer.fiscalOpen || kind != StepKind::OpenFiscal) CountUnpUsed();
    if (!printer.fiscalOpen) {
      if (kind == StepKind::Close) {  // the close was taken; its reply was lost
        AppendLedgerLine(last);
        return Finished();
      }
      if (kind == StepKind::OpenFiscal) {  // never opened: printed from its start
        if (printer.nonfiscalOpen) CloseReceiptLeftOpen();
        return PrintFrom(0, false);
      }
      // Closed or voided by someone else: printing it again could print it twice.
      return Refused(text::ReceiptGoneFromPrinter());
    }
    // The opening's reply may have been lost, so the void state supplies the number.
    if (fiscalReceiptNumber_ == 0) fiscalReceiptNumber_ = AskOpenReceiptNumber(services_->printer);
    bool taken = false;
    switch (kind) {
      case StepKind::OpenFiscal:
        taken = true;
        break;
      case StepKind::Sale:
        // Example: the record says 3 items. A count of 4 means the sale was taken and printing
        // goes on after it; 3 means it is sent again; any other count refuses the job.
        if (printer.items != last.items && printer.items != last.items + 1)
          return Refused(text::ReceiptStepsChanged());  // not the receipt the journal knows
        taken = printer.items == last.items + 1;
        break;
      case StepKind::Payment:
        // The record holds the printer's paid sum from before this payment, so any growth means
        // the payment was taken.
        taken = printer.paidTimes100 > last.paidTimes100;
        break;
      case StepKind::Subtotal:
        taken = printer.sumTimes100 != last.sumTimes100;
        break;
      default:  // a text or a second total is sent again; the close was not taken
        break;
    }
    // The first new record carries whether the step before it was found taken.
    return PrintFrom(taken ? index + 1 : index, taken);
  }
  if (last.step.phase == FilePhase::Nonfiscal) {
    // No ledger line is written for a non-fiscal receipt.
    if (kind == StepKind::Close && !printer.nonfiscalOpen) return Finished();
    if (kind == StepKind::OpenNonfiscal) {
      // An open non-fiscal receipt means its opening was taken; otherwise the opening is sent
      // again.
      return PrintFrom(printer.nonfiscalOpen ? index + 1 : index, printer.nonfiscalOpen);
    }
    if (!printer.nonfiscalOpen) return Refused(text::ReceiptGoneFromPrinter());
    // The step in flight is sent again, since nothing shows whether it printed.
    return PrintFrom(index, false);
  }
  // A command outside a receipt says nothing of whether it was done.
  return Refused(text::CommandInterrupted());
}

}  // namespace kestrell
