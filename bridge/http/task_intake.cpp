/*
 * Runs the HTTP door's stored tasks on the printer, one at a time. PrintNext asks the receipt
 * engine's journal first, then takes a task from the TaskStore. PrepareJob turns the stored body
 * into a PrintJob, or into a refused result when it cannot print. The engine runs the job,
 * ResultOf builds the answer JSON, and the store finishes the task. current_ and the journal
 * together carry a task across a failed pass. The next pass resumes the same task instead of
 * taking a new one. PrinterKnown reads the printer's identity and clock into BridgeFacts once.
 */
#include "bridge/http/task_intake.h"

#include <algorithm>
#include <cstdio>

#include "bridge/core/bridge_texts.h"
#include "bridge/core/receipt_opening.h"
#include "bridge/core/sales_lines.h"
#include "bridge/http/receipt_steps.h"
#include "common/text_codec.h"

namespace kestrell::http {

namespace {

constexpr const char* kIdentityCommand = "\\90";
constexpr const char* kClockCommand = "\\62";
constexpr int kReceiptNumberDigits = 6;

// rfind with position 0 only compares at the start, so it does not search the whole text.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string Utf8(const std::string& cp1251) { return tallerin::Utf8FromCp1251(cp1251); }

std::vector<PrinterMessage> RefusalMessages(const std::string& refusal) {
  // An empty refusal means the printer refused nothing, so the result carries no message.
  if (refusal.empty()) return {};
  return {PrinterMessage{MessageType::Error, "", Utf8(refusal)}};
}

// What a receipt's payments come to for the ledger: cash (change taken off) and credit.
ReceiptAmounts AmountsOf(const ReceiptOrder& order) {
  // Each payment covers at most what is still due, so any change is left out. Example: total
  // 100.00, card 30.00, then cash 100.00. The card takes 30.00, the cash takes the remaining
  // 70.00, and credit is 3000 while cash is 7000. A payment without an amount takes all that is
  // still due. Other payment types reduce what is due but are counted in neither field.
  ReceiptAmounts amounts;
  amounts.totalTimes100 = OrderTotalHundredths(order);
  std::int64_t due = amounts.totalTimes100;
  // With no payments at all, the whole total counts as cash.
  if (order.payments.empty()) amounts.cashTimes100 = due;
  for (const Payment& payment : order.payments) {
    const std::int64_t offered = payment.amountHundredths.value_or(due);
    // A negative amount is clamped to 0 and takes nothing.
    const std::int64_t taken = std::max<std::int64_t>(0, std::min(offered, due));
    if (payment.type == PaymentType::Cash) amounts.cashTimes100 += taken;
    if (payment.type == PaymentType::Card) amounts.creditTimes100 += taken;
    due -= taken;
  }
  return amounts;
}

// "P,<cash in drawer>,<in>,<out>": the cash in the drawer.
std::optional<std::int64_t> CashInDrawer(const std::string& reply) {
  const std::size_t comma = reply.find(',');
  if (comma == std::string::npos) return std::nullopt;
  // Only the text after the first comma is parsed, so the leading P is skipped, and the first
  // number is the drawer's cash.
  const std::vector<double> numbers = ReplyNumbers(reply.substr(comma + 1));
  if (numbers.empty()) return std::nullopt;
  return Times100(numbers[0]);
}

// "DD-MM-YY HH:MM:SS"
std::optional<LocalTime> ReadPrinterDateTime(const std::string& reply) {
  LocalTime time;
  char tail = 0;
  // The trailing %c makes any character after the seconds a seventh assignment. Such a reply fails
  // the check for exactly 6.
  if (std::sscanf(reply.c_str(), "%2d-%2d-%2d %2d:%2d:%2d%c", &time.day, &time.month, &time.year,
                  &time.hour, &time.minute, &time.second, &tail) != 6) {
    return std::nullopt;
  }
  // The printer gives two year digits, so 13 becomes 2013.
  time.year += 2000;
  return time;
}

bool IsReceiptTask(TaskKind kind) {
  return kind == TaskKind::Receipt || kind == TaskKind::ReversalReceipt;
}

}  // namespace

std::vector<ReceiptStep> StepsOfCommands(const std::vector<std::string>& commands) {
  std::vector<ReceiptStep> steps;
  // Steps get receipt kinds only when the first command opens a fiscal receipt. Otherwise every
  // step stays a plain Command. Example: OpenFiscalReceipt, RegisterItem, a text line, then
  // CloseFiscalReceipt gives OpenFiscal, Sale, Text, Close.
  const bool receipt = !commands.empty() && StartsWith(commands.front(), "OpenFiscalReceipt ");
  for (const std::string& command : commands) {
    StepKind kind = StepKind::Command;
    if (receipt) {
      kind = StartsWith(command, "OpenFiscalReceipt ") ? StepKind::OpenFiscal
             : StartsWith(command, "RegisterItem ")    ? StepKind::Sale
             : StartsWith(command, "Subtotal ")        ? StepKind::Subtotal
             : StartsWith(command, "Total ")           ? StepKind::Payment
             : command == "CloseFiscalReceipt"         ? StepKind::Close
                                                       : StepKind::Text;
    }
    steps.push_back(ReceiptStep{kind, command});
  }
  return steps;
}

TaskIntake::TaskIntake(Bridge& bridge, TaskStore& store, BridgeFacts& facts, FileOps& files,
                       Clock& clock, std::function<std::int64_t()> nowMs)
    : bridge_(bridge),
      store_(store),
      facts_(facts),
      files_(files),
      clock_(clock),
      nowMs_(std::move(nowMs)) {}

ReceiptEngine& TaskIntake::Engine() {
  const std::filesystem::path file = bridge_.BridgeDirectory() / kTaskJournalFileName;
  // The journal and engine are rebuilt whenever the bridge directory moves. The flag is set again
  // because the new journal file has not been looked at yet.
  if (!journal_ || journal_->file() != file) {
    journal_ = std::make_unique<ReceiptJournal>(file);
    engine_ = std::make_unique<ReceiptEngine>(*journal_);
    journalMayHoldTask_ = true;
  }
  return *engine_;
}

void TaskIntake::PrinterKnown() {
  // This runs once per successful read. With no printer it returns without setting factsRead_, so
  // a later call tries again.
  if (factsRead_ || bridge_.printer() == nullptr) return;
  Printer& printer = *bridge_.printer();
  std::string identity;
  try {
    printer.ExecuteCommand(kIdentityCommand);
    identity = printer.LastResult();
  } catch (const PrinterError&) {
    // Refused or not answered: the fixed texts stand for the model.
  }
  // When the identity command fails, the empty reply goes to ReadPrinterModel.
  facts_.SetIdentity(bridge_.identity(), ReadPrinterModel(identity));
  ReadPrinterClock();
  factsRead_ = true;
}

void TaskIntake::ReadPrinterClock() {
  Printer& printer = *bridge_.printer();
  try {
    printer.ExecuteCommand(kClockCommand);
    if (const auto time = ReadPrinterDateTime(printer.LastResult())) facts_.SetClock(*time);
  } catch (const PrinterError&) {
    // Read again with the next clock task.
  }
}

bool TaskIntake::HoldsUnfinished() {
  // A task already taken but not finished always counts as unfinished.
  if (current_) return true;
  bool interrupted = false;
  // A task that was running when the store loaded is unfinished even before it is taken.
  if (store_.PeekNext(interrupted) && interrupted) return true;
  // Engine is called before the flag check because a moved bridge directory resets the flag to
  // true.
  ReceiptEngine& engine = Engine();
  // Read from the disk only until a look found it empty, not on every pass.
  if (!journalMayHoldTask_) return false;
  journalMayHoldTask_ = engine.Unfinished().has_value();
  return journalMayHoldTask_;
}

std::optional<std::int64_t> TaskIntake::OldestWaitingAgeMs() {
  bool interrupted = false;
  const std::optional<TaskInfo> next = store_.PeekNext(interrupted);
  if (!next) return std::nullopt;
  // Clamped at 0 so a clock set back gives no negative age.
  return std::max<std::int64_t>(0, nowMs_() - next->enqueuedAt);
}

std::optional<std::string> TaskIntake::PrepareJob(const TakenTask& task,
                                                  const std::optional<JournalRecord>& journaled,
                                                  PrintJob& job,
                                                  std::optional<ReceiptOrder>& order) {
  const BridgeSettings& settings = bridge_.settings();
  const OperatorDefaults defaults{settings.operatorNumber, settings.password, 1};
  const TaskRequest request = ReadTaskRequest(task.info.kind, task.body, defaults);
  std::vector<PrinterMessage> faults;
  for (const FieldError& error : request.errors)
    faults.push_back(PrinterMessage{MessageType::Error, error.field, error.reason});
  job.key = task.info.id;
  std::vector<std::string> commands = request.steps;
  try {
    // For receipts the commands are rebuilt from the order after its UNP is settled. The steps
    // read from the body were made before that.
    if (request.order) {
      order = request.order;
      if (order->reversal) {
        job.kind = ReceiptKind::Reversal;  // it carries its sale's UNP
      } else if (!settings.uniqueSaleNumbers) {
        // With unique sale numbers turned off, any UNP sent by the caller is dropped.
        order->uniqueSaleNumber.clear();
      } else if (order->uniqueSaleNumber.empty()) {
        // Made as for a sales file, and fixed in the journal with the opening.
        order->uniqueSaleNumber = journaled && !journaled->unp.empty()
                                      ? journaled->unp
                                      : NextUnp(files_, bridge_.BridgeDirectory(), settings,
                                                bridge_.identity().deviceSerial);
      }
      job.unp = order->uniqueSaleNumber;
      job.amounts = AmountsOf(*order);
      commands = ReceiptSteps(*order, defaults);
    }
  } catch (const PrinterNotReadyError&) {
    // These two leave PrepareJob unchanged instead of becoming a fault in the task's result, so
    // the whole pass fails and the task is kept for the next one.
    throw;
  } catch (const JournalError&) {
    throw;
  } catch (const BridgeError& error) {
    faults.push_back(PrinterMessage{MessageType::Error, "", Utf8(error.what())});
  }
  if (!faults.empty()) {
    // A fault finishes the task as not ok, and nothing is sent to the printer.
    if (IsReceiptTask(task.info.kind))
      return ReceiptResult{false, faults, "", {}, 0, "", ""}.ToJson().dump();
    return CommandResult{false, faults, {}, {}}.ToJson().dump();
  }
  if (settings.useDosCodeTable) {
    // Encoding happens only after validation, so field checks always see code page 1251 text.
    for (std::string& command : commands) command = EncodeForDos(command);
  }
  job.steps = StepsOfCommands(commands);
  if (order && settings.secondTotal != 0) {
    const auto close = std::find_if(job.steps.begin(), job.steps.end(),
                                    [](const ReceiptStep& s) { return s.kind == StepKind::Close; });
    // The extra Total goes just before the Close step. If there is no Close, find_if returns end
    // and it is appended.
    job.steps.insert(close, ReceiptStep{StepKind::SecondTotal, "Total \t"});
  }
  return std::nullopt;
}

std::string TaskIntake::ResultOf(const TakenTask& task, const std::optional<ReceiptOrder>& order,
                                 const PrintJob& job, const PrintOutcome& outcome) {
  if (IsReceiptTask(task.info.kind)) {
    ReceiptResult result;
    result.ok = outcome.ok;
    result.messages = RefusalMessages(outcome.refusal);
    std::string number = std::to_string(outcome.fiscalReceiptNumber);
    // Zero-padded to six digits, so 42 becomes 000042. A longer number is kept as it is.
    if (number.size() < kReceiptNumberDigits)
      number.insert(0, kReceiptNumberDigits - number.size(), '0');
    result.receiptNumber = number;
    result.receiptDateTime = clock_.Now();  // the PC's local time at the close
    result.receiptAmountHundredths = order ? OrderTotalHundredths(*order) : 0;
    result.fiscalMemorySerialNumber = Utf8(bridge_.identity().memorySerial);
    result.uniqueSaleNumber = job.unp;
    return result.ToJson().dump();
  }
  CommandResult result;
  result.ok = outcome.ok;
  result.messages = RefusalMessages(outcome.refusal);
  // The drawer amount and the raw reply are reported only for a printed task. A refused one leaves
  // them empty.
  if (outcome.ok && task.info.kind == TaskKind::Cash)
    result.amountHundredths = CashInDrawer(outcome.lastReply);
  if (outcome.ok && task.info.kind == TaskKind::RawRequest)
    result.rawResponse = Utf8(outcome.lastReply);
  return result.ToJson().dump();
}

bool TaskIntake::PrintNext() {
  // With no printer the call throws, and current_ and the journal are left as they were.
  if (bridge_.printer() == nullptr) throw BridgeError(text::NoPrinterObject());
  ReceiptEngine& engine = Engine();
  const std::optional<JournalRecord> journaled = engine.Unfinished();
  // A task kept from a pass that threw is run again before any new one is taken.
  if (!current_) current_ = store_.TakeNext();
  // A journal record whose id does not match the held task is dropped without printing. This also
  // covers a crash between the store's Finish and the journal's Forget: the finished task is no
  // longer waiting, so the record matches nothing.
  if (journaled && (!current_ || current_->info.id != journaled->fileName)) {
    // Finished before the journal forgot it, or gone from the store: nothing of it is
    // printed again (a receipt it left open is closed before the next opening).
    engine.Forget();
    journalMayHoldTask_ = false;
    return false;
  }
  if (!current_) return false;
  const TakenTask& task = *current_;
  PrintJob job;
  std::optional<ReceiptOrder> order;
  std::string result;
  bool ok = false;
  bool printerAsked = false;
  if (const auto refused = PrepareJob(task, journaled, job, order)) {
    result = *refused;
  } else {
    printerAsked = true;
    const EngineServices services{*bridge_.printer(),
                                  files_,
                                  clock_,
                                  bridge_.BridgeDirectory(),
                                  bridge_.identity().memorySerial,
                                  bridge_.settings().useDosCodeTable};
    // Set before Run because Run writes the journal. A throw from Run leaves the flag true and
    // current_ still held, so the next pass resumes from the journal.
    journalMayHoldTask_ = true;
    const PrintOutcome outcome = engine.Run(job, services);
    ok = outcome.ok;
    result = ResultOf(task, order, job, outcome);
  }
  // The clock a status shows is the one just set once the task is answered.
  if (task.info.kind == TaskKind::DateTime) ReadPrinterClock();
  // The store is finished before the journal is forgotten. A crash between them leaves only a
  // record that the next pass forgets.
  store_.Finish(task.info.id, result, ok);
  engine.Forget();
  journalMayHoldTask_ = false;
  current_.reset();
  // Returns true only when the engine ran the job. A task refused while preparing reports false.
  return printerAsked;
}

}  // namespace kestrell::http
