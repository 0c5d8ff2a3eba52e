// The receipt journal's cost per sales line: one record written and synced to disk
// before every command that changes the receipt, set against the time that line
// takes on the wire at 9600 baud.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "bridge/core/receipt_journal.h"

namespace {

// A sale line at 9600 baud: its request and reply frames (about 60 bytes of
// 10 bits each) and the printer's turnaround.
constexpr double kSaleLineWireMs = 45.0;

std::filesystem::path FreshDirectory() {
  std::random_device random;
  auto path = std::filesystem::temp_directory_path() /
              ("kestrell-journal-bench-" + std::to_string(random()) + std::to_string(random()));
  std::filesystem::create_directories(path);
  return path;
}

void BM_JournalRecordPerLine(benchmark::State& state) {
  const std::filesystem::path directory = FreshDirectory();
  kestrell::ReceiptJournal journal(directory / "kestrell" / "receipts.journal");
  kestrell::JournalRecord record;
  record.fileName = "bon0001.txt";
  record.contentHash = kestrell::ContentHash("S,1,a,b,__;Bread;1.20;2;");
  record.step = kestrell::StepPosition{kestrell::FilePhase::Receipt, 0, 0};
  int line = 0;
  double seconds = 0;
  for (auto _ : state) {
    record.step.line = line++;
    record.items = line;
    const auto start = std::chrono::steady_clock::now();
    journal.Append(record);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A receipt is at most a few hundred lines; the journal is cleared after each file.
    if (line == 200) {
      journal.Clear();
      line = 0;
    }
  }
  const double msPerLine = seconds * 1000.0 / static_cast<double>(state.iterations());
  state.counters["ms_per_line"] = msPerLine;
  state.counters["percent_of_wire_time"] = 100.0 * msPerLine / kSaleLineWireMs;
  std::filesystem::remove_all(directory);
}
BENCHMARK(BM_JournalRecordPerLine)->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_JournalLoad(benchmark::State& state) {
  const std::filesystem::path directory = FreshDirectory();
  kestrell::ReceiptJournal journal(directory / "receipts.journal");
  kestrell::JournalRecord record;
  record.fileName = "bon0001.txt";
  for (int line = 0; line < state.range(0); ++line) {
    record.step.line = line;
    journal.Append(record);
  }
  for (auto _ : state) benchmark::DoNotOptimize(journal.Load());
  std::filesystem::remove_all(directory);
}
BENCHMARK(BM_JournalLoad)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
