// The task store's memory over many tasks, counted by this program's own operator
// new: bodies stay on the disk, only the index is held.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "bridge/http/task_store.h"
#include "tests/bridge/bridge_fakes.h"

// The replaced operators below hand out malloc's blocks and free them themselves;
// inlined into their callers they look mismatched to the compiler.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

std::atomic<long long> g_liveBytes{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);

}  // namespace

void* operator new(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  g_liveBytes += static_cast<long long>(size);
  return block + kHeader;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  auto* block = static_cast<unsigned char*>(p) - kHeader;
  g_liveBytes -= static_cast<long long>(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace kestrell::http {
namespace {

constexpr int kTasks = 10'000;
constexpr long long kBodyBytes = 4096;
constexpr long long kMostIndexBytes = 8LL << 20;  // of 40 MiB of bodies

TEST(TaskStoreMemory, TenThousandTasksHoldTheirIndexOnly) {
  testing::TemporaryDirectory dir;
  TaskStoreOptions options;
  options.syncToDisk = false;  // ten thousand syncs would only make the test slow
  const std::string body(kBodyBytes, 'x');
  const long long before = g_liveBytes.load();
  {
    TaskStore store(dir.path(), options);
    for (int i = 0; i < kTasks; ++i)
      store.Add(NewTask{"", "sm000001", TaskKind::Receipt, body + std::to_string(i), ""});
    for (int i = 0; i < kTasks / 2; ++i) {
      const auto taken = store.TakeNext();
      store.Finish(taken->info.id, R"({"ok": true, "receiptNumber": "1"})", true);
    }
    EXPECT_LT(g_liveBytes.load() - before, kMostIndexBytes);
  }
  TaskStore reopened(dir.path(), options);
  EXPECT_EQ(reopened.size(), static_cast<std::size_t>(kTasks));
  EXPECT_LT(g_liveBytes.load() - before, kMostIndexBytes);
  // The counter itself works: the bodies, held, are seen.
  std::vector<std::string> held(kTasks, body);
  EXPECT_GT(g_liveBytes.load() - before, kTasks * kBodyBytes);
}

}  // namespace
}  // namespace kestrell::http
