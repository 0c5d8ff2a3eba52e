// Bridges wired to recording fakes, watching a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/core/bridge.h"
#include "bridge/core/file_system.h"
#include "bridge/core/receipt_journal.h"
#include "bridge/core/receipt_ledger.h"
#include "tests/bridge/bridge_fakes.h"
#include "tests/bridge/model_printer.h"

namespace kestrell::testing {

// A journal whose record `failAt` (from 0) cannot be written: the process is ended
// just before that record, as a kill there would end it.
class JournalEndingAt : public ReceiptJournal {
 public:
  JournalEndingAt(std::filesystem::path file, int failAt)
      : ReceiptJournal(std::move(file)), failAt_(failAt) {}
  void Append(const JournalRecord& record) override {
    if (appended_++ == failAt_) throw JournalError("ended");
    ReceiptJournal::Append(record);
  }

 private:
  int failAt_;
  int appended_ = 0;
};

// A temporary watched directory and recording fakes for a bridge, which the test
// makes itself.
class WatchedDirectoryTest : public ::testing::Test {
 protected:
  WatchedDirectoryTest() { clock_.times.push_back(LocalTime{2026, 12, 8, 10, 15, 30, 123}); }

  BridgeSettings StartSettings() const {
    BridgeSettings settings;
    settings.watchedDirectory = TextFromPath(watched_.path());
    settings.useDosCodeTable = false;
    return settings;
  }

  std::filesystem::path SalesFile(const std::string& name) const { return watched_.path() / name; }
  void WriteSalesFile(const std::string& name, const std::vector<std::string>& utf8Lines,
                      const std::string& lineEnd = "\r\n") const {
    std::string bytes;
    for (const std::string& line : utf8Lines) bytes += Cp(line) + lineEnd;
    WriteBytes(SalesFile(name), bytes);
  }
  std::filesystem::path Processed(const std::string& name) const {
    return watched_.path() / "obraboteni" / name;
  }

  TemporaryDirectory watched_;
  RecordingUi ui_;
  SteppingClock clock_;
  RecordingSleeper sleeper_;
  FaultyFileOps files_;
};

// A bridge wired to a recording printer, connected as after a start-up that read no
// identity: so it opens receipts without UNPs, as with "UNP=0".
class BridgeTest : public WatchedDirectoryTest {
 protected:
  BridgeTest() : bridge_(SettingsWithoutUnp(), ui_, clock_, sleeper_, files_) {
    bridge_.SetPrinter(&printer_);
    bridge_.SetDeviceConnected(true);
  }

  BridgeSettings SettingsWithoutUnp() const {
    BridgeSettings settings = StartSettings();
    settings.uniqueSaleNumbers = false;
    return settings;
  }

  // Lines given in UTF-8.
  void LoadLines(const std::vector<std::string>& utf8Lines) {
    SalesLines lines;
    for (const std::string& line : utf8Lines) lines.push_back(Cp(line));
    bridge_.LoadSalesLines(lines);
  }

  std::vector<std::string> CpList(const std::vector<std::string>& utf8) const {
    std::vector<std::string> converted;
    for (const std::string& text : utf8) converted.push_back(Cp(text));
    return converted;
  }

  RecordingPrinter printer_;
  Bridge bridge_;
};

// A modelled printer, and bridges started on it as a fresh process starts them.
class ModelPrinterTest : public WatchedDirectoryTest {
 protected:
  std::unique_ptr<Bridge> StartBridge(const BridgeSettings& settings) {
    auto bridge = std::make_unique<Bridge>(settings, ui_, clock_, sleeper_, files_);
    bridge->SetPrinter(&printer_);
    EXPECT_TRUE(bridge->StartUp());
    EXPECT_TRUE(bridge->PrinterKnown());
    EXPECT_FALSE(bridge->settings().useDosCodeTable);
    printer_.commands.clear();  // the start-up's own
    return bridge;
  }
  std::unique_ptr<Bridge> StartBridge() { return StartBridge(StartSettings()); }

  std::filesystem::path BridgeFile(const std::string& name) const {
    return watched_.path() / kBridgeDirectory / name;
  }
  // The receipt ledger's lines after its header, each without its line end.
  std::vector<std::string> LedgerLines() const {
    std::vector<std::string> lines = SplitSalesText(ReadBytes(BridgeFile(kLedgerFileName)));
    EXPECT_FALSE(lines.empty()) << "no ledger";
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  ModelPrinter printer_;
};

}  // namespace kestrell::testing
