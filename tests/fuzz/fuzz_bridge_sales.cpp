// One sales file through the bridge's translation into command texts, on a
// recording printer: every command text must be one the command language knows.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "bridge/core/bridge.h"
#include "tests/bridge/bridge_fakes.h"
#include "bridge/core/sales_file.h"
#include "server/automation/command_language.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

class FixedClock : public kestrell::Clock {
 public:
  kestrell::LocalTime Now() override { return {2026, 1, 2, 3, 4, 5, 6}; }
  std::int64_t SteadyMilliseconds() override { return 0; }
};

// Translation touches no file; any attempt is a fault.
class NoFiles : public kestrell::FileOps {
 public:
  bool Exists(const std::filesystem::path&) override { return Touched(), false; }
  bool IsDirectory(const std::filesystem::path&) override { return Touched(), false; }
  bool CreateDirectory(const std::filesystem::path&) override { return Touched(), false; }
  bool Remove(const std::filesystem::path&) override { return Touched(), false; }
  bool Rename(const std::filesystem::path&, const std::filesystem::path&) override {
    return Touched(), false;
  }
  std::string ReadWholeFile(const std::filesystem::path&) override {
    return Touched(), std::string();
  }
  void ReplaceFileContents(const std::filesystem::path&, const std::string&) override { Touched(); }
  kestrell::LockOutcome LockExclusively(const std::filesystem::path&,
                                        std::unique_ptr<kestrell::HeldLock>&) override {
    return Touched(), kestrell::LockOutcome::Unavailable;
  }

 private:
  static void Touched() { FUZZ_CHECK(!"the translation used the file system"); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider input(bytes, size);
  kestrell::BridgeSettings settings;
  settings.useDosCodeTable = input.ConsumeBool();
  settings.secondTotal = input.ConsumeBool() ? 1 : 0;
  settings.operatorNumber = input.ConsumeIntegralInRange(1, 16);
  const bool fiscal = input.ConsumeBool();
  const std::string file = input.ConsumeRemainingBytesAsString();

  kestrell::testing::RecordingPrinter printer;
  kestrell::testing::RecordingUi ui;
  kestrell::testing::RecordingSleeper sleeper;
  FixedClock clock;
  NoFiles files;
  kestrell::Bridge bridge(settings, ui, clock, sleeper, files);
  bridge.SetPrinter(&printer);
  bridge.SetDeviceConnected(true);
  // The queue's look at the file: its encoding, its complete lines, whether it can be printed.
  const kestrell::SalesFileContent content = kestrell::DecodeSalesFile(file);
  const kestrell::FileCheck check =
      kestrell::CheckSalesFile(content, kestrell::SaleNumberRules{true, printer.serial});
  FUZZ_CHECK(check.verdict != kestrell::FileVerdict::Reject || check.line >= 1);
  FUZZ_CHECK(check.line <= content.lines.size());
  FUZZ_CHECK(content.completeLength <= file.size());
  const kestrell::SalesLines lines = content.lines;
  bridge.LoadSalesLines(lines);
  try {
    if (fiscal)
      bridge.RunReceiptLines();
    else
      bridge.RunNonfiscalLines();
  } catch (const kestrell::BridgeError&) {
    // Shown to the user by the shell; the commands sent so far still count.
  }

  FUZZ_CHECK(bridge.salesLines().size() == lines.size());
  for (const std::string& command : printer.Commands()) {
    const tallerin::ParsedCommand parsed = tallerin::ParseCommandText(command);
    FUZZ_CHECK(parsed.outcome != tallerin::ParsedCommand::Outcome::kUnknownCommand);
  }
  return 0;
}
