// The printing side as the HTTP door's tests see it: fixed printers and statuses,
// and a count of the wake-ups.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "bridge/http/printer_facts.h"

namespace kestrell::http::testing {

class FakePrinterFacts : public PrinterFacts {
 public:
  FakePrinterFacts() {
    printers.push_back({"SM000001", "55000001", "000000000", "Tallerin", "FPSIM-1", "1.00"});
    printers.push_back({"SM000002", "55000002", "000000000", "Tallerin", "FPSIM-1", "1.00"});
    PrinterStatusSnapshot ready;
    ready.ok = true;
    ready.messages.push_back({MessageType::Warning, "W201", "Хартията свършва"});
    ready.deviceDateTime = LocalTime{2026, 12, 13, 10, 15, 0, 0};
    statuses["sm000001"] = ready;  // sm000002 has not been read yet
  }

  std::vector<PrinterDescription> Printers() const override { return printers; }
  std::optional<PrinterStatusSnapshot> Status(const std::string& printerId) const override {
    const auto found = statuses.find(printerId);
    if (found == statuses.end()) return std::nullopt;
    return found->second;
  }
  void TaskQueued() override { ++queued; }

  std::vector<PrinterDescription> printers;
  std::map<std::string, PrinterStatusSnapshot> statuses;
  std::atomic<int> queued{0};
};

// A receipt printed on the fake's first printer: 2.40, fiscal receipt 000042.
inline ReceiptResult PrintedReceipt(const std::string& uniqueSaleNumber) {
  ReceiptResult result;
  result.ok = true;
  result.receiptNumber = "000042";
  result.receiptDateTime = LocalTime{2026, 12, 13, 10, 15, 0, 0};
  result.receiptAmountHundredths = 240;
  result.fiscalMemorySerialNumber = "55000001";
  result.uniqueSaleNumber = uniqueSaleNumber;
  return result;
}

}  // namespace kestrell::http::testing
