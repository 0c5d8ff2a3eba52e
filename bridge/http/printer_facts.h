// What the HTTP door needs from the printing side, and what it gets back from it.
//
// The handler never touches a printer: it reads snapshots the printing side keeps
// (thread-safe, cheap), and leaves tasks in the TaskStore, whose results the
// printing side writes as the JSON of ReceiptResult or CommandResult.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/core/platform.h"
#include "bridge/http/json_body.h"

namespace kestrell::http {

// Texts here are UTF-8.
struct PrinterDescription {
  std::string serialNumber;  // the printer's id is this in lower case
  std::string fiscalMemorySerialNumber;
  std::string taxIdentificationNumber;
  std::string manufacturer;
  std::string model;
  std::string firmwareVersion;
};

std::string PrinterId(const PrinterDescription& printer);

enum class MessageType { Info, Warning, Error };

struct PrinterMessage {
  MessageType type = MessageType::Info;
  std::string code;  // the printer's or the bridge's, e.g. "E101"; may be empty
  std::string text;
  Json ToJson() const;
};

struct PrinterStatusSnapshot {
  bool ok = false;  // ready to print
  std::vector<PrinterMessage> messages;
  std::optional<LocalTime> deviceDateTime;  // the printer's clock when it was last read
  Json ToJson() const;
};

// Everything the handler asks of the printing side; called from HTTP threads.
class PrinterFacts {
 public:
  virtual ~PrinterFacts() = default;
  virtual std::vector<PrinterDescription> Printers() const = 0;
  // Nothing for a printer that is not known, or not read yet.
  virtual std::optional<PrinterStatusSnapshot> Status(const std::string& printerId) const = 0;
  // A task was added to the store: wake the printing thread.
  virtual void TaskQueued() = 0;
};

// The result of a receipt or reversal task.
struct ReceiptResult {
  bool ok = false;
  std::vector<PrinterMessage> messages;
  std::string receiptNumber;  // the fiscal receipt number, as printed
  std::optional<LocalTime> receiptDateTime;
  std::int64_t receiptAmountHundredths = 0;
  std::string fiscalMemorySerialNumber;
  std::string uniqueSaleNumber;
  Json ToJson() const;
};

// The result of any other task: ok and messages, and what the task reads.
struct CommandResult {
  bool ok = false;
  std::vector<PrinterMessage> messages;
  std::optional<std::int64_t> amountHundredths;  // GET .../cash
  std::optional<std::string> rawResponse;        // POST .../rawrequest
  Json ToJson() const;
};

}  // namespace kestrell::http
