/*
 * Tests two parts of the server process. FindServerSwitch picks a register or unregister switch
 * out of the command line. ShutdownMonitor counts live objects through Lock and Unlock and calls
 * its idle function once the count is back at zero and the idle time has passed. The monitor tests
 * poll an atomic counter that the idle function raises, with generous deadlines.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/case_name.h"
#include "server/automation/server_command_line.h"
#include "server/automation/shutdown_monitor.h"

using namespace tallerin;
using namespace std::chrono_literals;

namespace {

struct SwitchCase {
  const char* name;
  const char* line;
  ServerSwitch expected;
};
TALLERIN_CASE_PRINTER(SwitchCase)

class CommandLine : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(CommandLine, RecognisesASwitchOnlyAsTheLastTextOfTheLine) {
  EXPECT_EQ(FindServerSwitch(GetParam().line), GetParam().expected);
}

// A switch counts only as the very last text of the line, marked by / or - and matched without
// regard to case. RegSrv also means register, and -Embedding or a bare word gives kNone.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        SwitchCase{"slash_regserver_lower", "Tallerin.exe /regserver", ServerSwitch::kRegister},
        SwitchCase{"dash_regserver", "Tallerin.exe -RegServer", ServerSwitch::kRegister},
        SwitchCase{"regsrv", "Tallerin.exe /RegSrv", ServerSwitch::kRegister},
        SwitchCase{"unregserver", "Tallerin.exe /UnregServer", ServerSwitch::kUnregister},
        SwitchCase{"unregserver_upper", "\"C:\\Program Files\\Tallerin.exe\" -UNREGSERVER",
                   ServerSwitch::kUnregister},
        SwitchCase{"text_after_switch", "Tallerin.exe /RegServer x", ServerSwitch::kNone},
        SwitchCase{"trailing_blank", "Tallerin.exe /RegServer ", ServerSwitch::kNone},
        SwitchCase{"tab_before_switch", "\"C:\\Tallerin\\Tallerin.exe\"\t/regserver",
                   ServerSwitch::kRegister},
        SwitchCase{"path_with_dash_and_slash", "C:/my-tools/Tallerin.exe /RegServer",
                   ServerSwitch::kRegister},
        SwitchCase{"embedding", "C:\\Tallerin.exe -Embedding", ServerSwitch::kNone},
        SwitchCase{"no_switch", "Tallerin.exe", ServerSwitch::kNone},
        SwitchCase{"word_without_marker", "Tallerin.exe RegServer", ServerSwitch::kNone}),
    [](const auto& info) { return CaseName(info); });

// A waiter for the monitor's idle call.
struct IdleFlag {
  std::atomic<int> calls{0};
  // Polls every millisecond until the idle function has run or the limit passes. A false result is
  // the expected outcome where the server must stay.
  bool WaitFor(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (calls.load() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    return calls.load() != 0;
  }
};

// Two locks and one unlock leave a count of one, so no idle call comes within 400 ms. The last
// unlock starts the 100 ms wait, after which the idle function runs exactly once.
TEST(ShutdownMonitor, EndsTheServerAfterTheLastReleaseAndTheIdleTime) {
  IdleFlag idle;
  ShutdownMonitor monitor(100ms, [&] { ++idle.calls; });
  ASSERT_TRUE(monitor.Start());
  monitor.Lock();
  monitor.Lock();
  monitor.Unlock();
  EXPECT_FALSE(idle.WaitFor(400ms)) << "one object still lives";
  monitor.Unlock();
  EXPECT_TRUE(idle.WaitFor(5000ms));
  EXPECT_EQ(idle.calls.load(), 1);
}

// The lock taken within the 300 ms wait cancels the shutdown for as long as it is held.
TEST(ShutdownMonitor, ANewObjectDuringTheWaitKeepsTheServer) {
  IdleFlag idle;
  ShutdownMonitor monitor(300ms, [&] { ++idle.calls; });
  ASSERT_TRUE(monitor.Start());
  monitor.Lock();
  monitor.Unlock();
  monitor.Lock();  // a client comes back within the wait
  EXPECT_FALSE(idle.WaitFor(1000ms));
  monitor.Unlock();
  EXPECT_TRUE(idle.WaitFor(5000ms));
}

// The idle wait starts only on an unlock that brings the count to zero, so a monitor that was
// never locked does not call the idle function.
TEST(ShutdownMonitor, AServerThatNeverHadAnObjectRunsOn) {
  IdleFlag idle;
  ShutdownMonitor monitor(50ms, [&] { ++idle.calls; });
  ASSERT_TRUE(monitor.Start());
  EXPECT_FALSE(idle.WaitFor(300ms));
}

}  // namespace
