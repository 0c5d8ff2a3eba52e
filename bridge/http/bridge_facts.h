// The printing side's answers to the HTTP door (PrinterFacts): snapshots that the
// printing thread keeps up to date and HTTP threads read under a lock, so that a
// status request never waits for the printer nor holds up printing.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/core/platform.h"
#include "bridge/core/printer.h"
#include "bridge/http/printer_facts.h"

namespace kestrell::http {

// The model and firmware of the identity reply (0x5A) "model,firmware,...";
// fixed texts when the printer did not say.
struct PrinterModel {
  std::string manufacturer;
  std::string model;
  std::string firmware;
};
PrinterModel ReadPrinterModel(const std::string& identityReply);

// Seconds since 1970 of a local time taken as UTC: enough to carry a clock forward.
std::int64_t SecondsOf(const LocalTime& time);
LocalTime TimeOfSeconds(std::int64_t seconds);

class BridgeFacts : public PrinterFacts {
 public:
  // wake: called when a task was queued, from an HTTP thread; `steady` gives
  // milliseconds of a clock that only moves on.
  BridgeFacts(std::function<void()> wake, std::function<std::int64_t()> steady);

  // From the printing thread. Texts are code page 1251.
  void SetIdentity(const DeviceIdentity& identity, const PrinterModel& model);
  void SetReadiness(bool ready, const std::string& reason);
  void SetClock(const LocalTime& printerTime);

  std::vector<PrinterDescription> Printers() const override;
  std::optional<PrinterStatusSnapshot> Status(const std::string& printerId) const override;
  void TaskQueued() override;

 private:
  std::function<void()> wake_;
  std::function<std::int64_t()> steady_;
  mutable std::mutex mutex_;
  std::optional<PrinterDescription> printer_;
  bool ready_ = true;
  std::string reason_;  // UTF-8
  // The printer's clock when read, and when that was on the steady clock.
  std::optional<std::int64_t> clockSeconds_;
  std::int64_t clockReadAtMs_ = 0;
};

// The shell's user interface, telling the facts the printer's identity and readiness.
class FactsUi : public ForwardingUi {
 public:
  FactsUi(BridgeUi& ui, BridgeFacts& facts) : ForwardingUi(ui), facts_(facts) {}
  void PrinterReadinessChanged(bool ready, const std::string& text) override {
    facts_.SetReadiness(ready, text);
    ForwardingUi::PrinterReadinessChanged(ready, text);
  }

 private:
  BridgeFacts& facts_;
};

}  // namespace kestrell::http
