// The Fisk.ini reader and writer on the file's bytes: what is read, written back
// and read again is the same settings, and writing them twice changes nothing more.
#include <string>

#include "tests/fuzz/fuzz_check.h"
#include "bridge/core/settings.h"

namespace {

bool Same(const kestrell::BridgeSettings& a, const kestrell::BridgeSettings& b) {
  return a.watchedDirectory == b.watchedDirectory && a.fileNamePrefix == b.fileNamePrefix &&
         a.pollIntervalMs == b.pollIntervalMs && a.operatorNumber == b.operatorNumber &&
         a.password == b.password && a.keepProcessedFiles == b.keepProcessedFiles &&
         a.showAsTrayIcon == b.showAsTrayIcon && a.useDosCodeTable == b.useDosCodeTable &&
         a.linePauseMs == b.linePauseMs && a.secondTotal == b.secondTotal;
}

}  // namespace

// A Fisk.ini is a few lines; longer inputs only make each run slower.
constexpr std::size_t kLongestFile = 256;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  if (size > kLongestFile) return -1;  // not kept in the corpus
  const std::string file(reinterpret_cast<const char*>(bytes), size);
  const kestrell::BridgeSettings read = kestrell::ParseSettings(file);
  FUZZ_CHECK(read.linePauseMs >= 0 && read.linePauseMs <= kestrell::kMaxLinePauseMs);
  const std::string written = kestrell::UpdatedSettingsText(file, read);
  FUZZ_CHECK(Same(kestrell::ParseSettings(written), read));
  FUZZ_CHECK(kestrell::UpdatedSettingsText(written, read) == written);

  // Settings changed in the window and saved: read back as saved.
  kestrell::BridgeSettings changed = read;
  changed.useDosCodeTable = !read.useDosCodeTable;
  changed.pollIntervalMs = read.pollIntervalMs ^ 0x15;
  changed.password = read.password + "7";
  FUZZ_CHECK(Same(kestrell::ParseSettings(kestrell::UpdatedSettingsText(file, changed)), changed));
  return 0;
}
