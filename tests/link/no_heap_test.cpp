// A transaction allocates nothing on the heap: this binary counts every allocation,
// and can make every allocation fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>

#include "server/link/device_link.h"
#include "server/link/wire_trace.h"
#include "tests/support/scripted_backend.h"
#include "tests/support/test_frames.h"

namespace {
// Each successful call of the replaced operator new adds one here. The tests read it before and
// after one call and look only at the difference, because gtest also allocates through the same
// operator.
std::atomic<long> g_allocations{0};
// While true, every operator new throws std::bad_alloc without calling malloc, and g_refused
// counts each refusal.
std::atomic<bool> g_outOfMemory{false};
std::atomic<long> g_refused{0};
}  // namespace

// Replacing the global operator new covers the whole binary, so both tests switch counting or
// refusal on only around the single call under test. A zero-size request asks malloc for 1 byte,
// because malloc(0) may return null and that would be thrown as a failed allocation.
void* operator new(std::size_t size) {
  if (g_outOfMemory) {
    ++g_refused;
    throw std::bad_alloc();
  }
  ++g_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The array form goes through the scalar one, so it is counted and refused in the same way.
void* operator new[](std::size_t size) { return operator new(size); }
// Every new above gets its memory from malloc, so each delete form frees with free; the sized
// forms ignore the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace tallerin;
using testing_support::Bytes;
using testing_support::ScriptedBackend;

TEST(TransactAllocation, NoHeapAllocationWhileTransacting) {
  auto backend = std::make_unique<ScriptedBackend>();
  ScriptedBackend* wire = backend.get();
  auto port = std::make_shared<SerialPort>(std::move(backend));
  ASSERT_TRUE(port->Open("COM1", 9600));
  DeviceLink link;
  link.SetPort(port);

  // Replies built before the count starts: a NAK, a bad checksum, then a good reply.
  const Bytes good =
      testing_support::ReplyBytes(0x20, 0x4A, Bytes(150, 'd'), testing_support::IdleStatus());
  // Flipping one bit of the checksum gives the bad reply. The copy is made here, before the count
  // starts, so its own allocation is not counted.
  Bytes bad = good;
  bad[bad.size() - 2] ^= 1;
  int send = 0;
  // The peer runs once per write, and send counts the writes: the first gets a NAK, the second the
  // bad reply and the third the good one. Transact therefore has to retry twice.
  wire->peer = [&](ScriptedBackend& b, const uint8_t*, int) {
    if (send == 0) {
      const uint8_t nak = 0x15;
      b.DeliverRaw(&nak, 1, 1);
    }
    if (send == 1) b.DeliverRaw(bad.data(), bad.size(), 1);
    if (send == 2) b.DeliverRaw(good.data(), good.size(), 1);
    ++send;
  };

  DeviceReply reply;
  const uint8_t x[] = {'X'};
  // Only the allocations inside Transact are counted; the reply, the request and the peer closure
  // all exist before this point.
  const long before = g_allocations.load();
  const int32_t result = link.Transact(0x4A, x, 1, reply);
  const long during = g_allocations.load() - before;
  EXPECT_EQ(result, LINK_OK);
  // Three sends shows both retries ran, so the retry path is covered by the zero count too.
  EXPECT_EQ(send, 3);
  EXPECT_EQ(during, 0) << "Transact allocated on the heap";

  // The counter itself works: a real allocation is seen.
  const long probe = g_allocations.load();
  auto* p = new int(5);
  EXPECT_EQ(g_allocations.load(), probe + 1);
  delete p;
}

// The trace makes its lines on the heap: without memory it leaves them out, and the
// transaction neither fails nor throws for it.
TEST(TransactAllocation, OutOfMemoryCostsTheTraceItsLinesAndNotTheTransaction) {
  const std::string file =
      (std::filesystem::temp_directory_path() / "no_heap_test_trace.txt").string();
  // Any trace file already at this path is removed, so the trace starts from no file.
  std::remove(file.c_str());
  auto backend = std::make_unique<ScriptedBackend>();
  ScriptedBackend* wire = backend.get();
  auto port = std::make_shared<SerialPort>(std::move(backend));
  port->SetTrace(WireTrace::Open(file));
  ASSERT_NE(port->Trace(), nullptr);
  ASSERT_TRUE(port->Open("COM1", 9600));
  DeviceLink link;
  link.SetPort(port);
  const Bytes good =
      testing_support::ReplyBytes(0x20, 0x4A, Bytes(3, 'd'), testing_support::IdleStatus());
  int send = 0;
  // The first write is answered with a NAK and every later write with the good reply, so a
  // successful transaction takes exactly two sends.
  wire->peer = [&](ScriptedBackend& b, const uint8_t*, int) {
    if (send++ == 0) {
      const uint8_t nak = 0x15;
      b.DeliverRaw(&nak, 1, 1);
    } else {
      b.DeliverRaw(good.data(), good.size(), 1);
    }
  };

  DeviceReply reply;
  const uint8_t x[] = {'X'};
  g_refused = 0;
  g_outOfMemory = true;
  const int32_t result = link.Transact(0x4A, x, 1, reply);
  // Refusal is switched off before the EXPECT macros run, since they may allocate to build their
  // messages.
  g_outOfMemory = false;
  EXPECT_EQ(result, LINK_OK);
  EXPECT_EQ(send, 2);
  EXPECT_EQ(reply.dataLength, 3);
  // A refusal count above zero shows that allocation was attempted and refused, while the result
  // is still LINK_OK with all 3 data bytes.
  EXPECT_GT(g_refused.load(), 0) << "the trace tried to make its lines";
  port->Close();
  std::remove(file.c_str());
}

}  // namespace
