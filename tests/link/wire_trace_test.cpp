// The wire trace of the link: what a transaction writes, the masked password, and
// the size limit of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "server/link/device_link.h"
#include "tests/support/scripted_backend.h"
#include "tests/support/test_frames.h"
#include "server/link/wire_trace.h"

using namespace tallerin;
using testing_support::Bytes;
using testing_support::ReplyBytes;
using testing_support::ScriptedBackend;

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory named after the run's random seed and the test's name, so tests
// never share or inherit a trace file; TearDown removes it again.
class WireTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("wire_trace_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clearing first and then creating makes the directory exist and start empty even if an
    // earlier run left it behind.
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = (dir / "trace.txt").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  // A traced link on a scripted port named COM7; `reactions` answer the writes in turn.
  void Link(std::vector<std::function<void(ScriptedBackend&, const Bytes&)>> reactions) {
    auto backend = std::make_unique<ScriptedBackend>();
    // The port takes ownership of the backend, so this raw pointer is valid only while `port`
    // holds it; a later call to Link replaces both.
    wire = backend.get();
    port = std::make_shared<SerialPort>(std::move(backend));
    // The trace is attached before Open, so the port's "opened" event is written too; Lines drops
    // that line so each test sees only its transaction.
    port->SetTrace(WireTrace::Open(file));
    ASSERT_TRUE(port->Open("COM7", 9600));
    link.SetPort(port);
    reactions_ = std::move(reactions);
    next_ = 0;
    // The peer runs once for each write the port makes and answers it with the next reaction;
    // writes past the end of `reactions` get no answer at all.
    wire->peer = [this](ScriptedBackend& b, const uint8_t* bytes, int count) {
      const std::size_t i = next_++;
      if (i < reactions_.size()) reactions_[i](b, Bytes(bytes, bytes + count));
    };
  }

  // The trace's lines after the port's "opened", each without its time stamp; every
  // line is checked to begin with one.
  std::vector<std::string> Lines() {
    std::ifstream in(file);
    std::vector<std::string> lines;
    // Group 1 captures everything after the stamp, for example "COM7 ! NAK" from "2024-05-15
    // 12:00:00.123 COM7 ! NAK".
    const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (.*)$)");
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      EXPECT_TRUE(std::regex_match(line, m, stamped)) << line;
      // After a failed match `m` is empty, so the size check keeps a line without a stamp from
      // indexing past the match.
      if (m.size() > 1 && m[1] != "COM7 ! opened") lines.push_back(m[1]);
    }
    return lines;
  }

  fs::path dir;
  std::string file;
  ScriptedBackend* wire = nullptr;
  std::shared_ptr<SerialPort> port;
  DeviceLink link;
  DeviceReply reply;

 private:
  std::vector<std::function<void(ScriptedBackend&, const Bytes&)>> reactions_;
  std::size_t next_ = 0;
};

// The same six status bytes are used for every scripted reply, and they appear verbatim in the
// traced "status" text.
const Bytes kStatus{0x80, 0x80, 0x88, 0x80, 0x80, 0x80};

// The first write gets a lone NAK, so the link sends the frame a second time; that second write
// gets three SYN bytes and then the reply, which echoes the request's sequence and command bytes
// req[2] and req[3].
TEST_F(WireTraceTest, ATransactionWithANakSynsAndARetryIsTracedFrameByFrame) {
  Link({
      [](ScriptedBackend& b, const Bytes&) { b.Deliver(Bytes{0x15}, 1); },
      [](ScriptedBackend& b, const Bytes& req) {
        b.Deliver(Bytes{0x16, 0x16, 0x16}, 5, 60);
        // "Хляб" in the printer's letters: the trace shows it as the PC's text.
        b.Deliver(ReplyBytes(req[2], req[3], Bytes{0x95, 0xAB, 0xBF, 0xA1, ',', '7'}, kStatus),
                  200);
      },
  });
  const uint8_t data[] = {'X'};
  ASSERT_EQ(link.Transact(0x4A, data, 1, reply), LINK_OK);

  // Both request lines are identical, seq 0x20 included, which shows that a retry resends the same
  // frame rather than a new sequence number.
  const std::vector<std::string> expected = {
      "COM7 > 01 25 20 4A 58 05 30 30 3E 3C 03 | cmd 0x4A seq 0x20 data \"X\"",
      "COM7 ! NAK",
      "COM7 ! retry: attempt 2",
      "COM7 > 01 25 20 4A 58 05 30 30 3E 3C 03 | cmd 0x4A seq 0x20 data \"X\"",
      "COM7 ! SYN wait: 3 SYN",
      "COM7 < 01 31 20 4A 95 AB BF A1 2C 37 04 80 80 88 80 80 80 05 " +
          [] {
            // Builds the same reply again and renders its last four bytes as hex, separated by
            // spaces; in the expected line they sit between the 05 and the closing 03.
            Bytes r =
                ReplyBytes(0x20, 0x4A, Bytes{0x95, 0xAB, 0xBF, 0xA1, ',', '7'}, kStatus, false);
            std::string tail;
            for (std::size_t i = r.size() - 4; i < r.size(); ++i) {
              char hex[4];
              std::snprintf(hex, sizeof(hex), "%02X", r[i]);
              // Only the first of the four bytes has no leading space, since `i > r.size() - 4` is
              // false just for i == r.size() - 4.
              tail += std::string(i > r.size() - 4 ? " " : "") + hex;
            }
            return tail;
          }() +
          " 03 | cmd 0x4A seq 0x20 data \"Хляб,7\" status 80 80 88 80 80 80",
  };
  EXPECT_EQ(Lines(), expected);
}

// The first write is met with silence and the second with a reply whose second-to-last byte has
// one bit flipped, so the frame fails its check; with two attempts allowed, the result is
// LINK_BAD_REPLY.
TEST_F(WireTraceTest, SilenceAndABadFrameAreTracedAsSuch) {
  Link({
      [](ScriptedBackend&, const Bytes&) {},
      [](ScriptedBackend& b, const Bytes& req) {
        Bytes r = ReplyBytes(req[2], req[3], Bytes{'O', 'K'}, kStatus);
        r[r.size() - 2] ^= 1;
        b.Deliver(r, 3);
      },
  });
  link.SetRetries(2);
  ASSERT_EQ(link.Transact(0x4A, nullptr, 0, reply), LINK_BAD_REPLY);
  const std::vector<std::string> lines = Lines();
  // Five lines: request, time-out, retry, request, and the received bad frame.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "COM7 ! time-out: no frame start");
  EXPECT_EQ(lines[2], "COM7 ! retry: attempt 2");
  EXPECT_NE(lines[4].find("COM7 < 01 2D 20 4A 4F 4B 04"), std::string::npos) << lines[4];
  EXPECT_NE(lines[4].find("| bad frame: cmd 0x4A"), std::string::npos) << lines[4];
}

TEST_F(WireTraceTest, AFailedPortStepIsTracedWithItsNameAndTheSystemError) {
  struct Case {
    const char* step;
    std::function<void(ScriptedBackend&)> fail;
    int32_t result;
  };
  // Each case fails one port step with system error 5, and the trace must name the step and carry
  // the system's text for that error.
  const std::string error5 = SystemErrorText(5);
  // A failed purge or flush still lets the transaction end with LINK_OK, while a failed write or
  // read ends it with its own error code.
  for (const Case& c : {
           Case{"purge",
                [](ScriptedBackend& b) { b.purgeResult = PortResult::Failed(PortStep::kPurge, 5); },
                LINK_OK},
           Case{"flush",
                [](ScriptedBackend& b) { b.flushResult = PortResult::Failed(PortStep::kFlush, 5); },
                LINK_OK},
           Case{"write", [](ScriptedBackend& b) { b.failWriteCall = 0; }, LINK_WRITE_ERROR},
           Case{"read", [](ScriptedBackend& b) { b.failReadCall = 0; }, LINK_READ_ERROR},
       }) {
    SCOPED_TRACE(c.step);
    // The file is removed before each case so Lines reads only this case's trace; Link then builds
    // a new port and trace on the same path.
    fs::remove(file);
    Link({[](ScriptedBackend& b, const Bytes& req) {
      b.Deliver(ReplyBytes(req[2], req[3], Bytes{'1'}, kStatus), 3);
    }});
    c.fail(*wire);
    EXPECT_EQ(link.Transact(0x4A, nullptr, 0, reply), c.result);
    const std::vector<std::string> lines = Lines();
    const std::string expected = "COM7 ! " + std::string(c.step) + " failed: " + error5;
    // The failure must be traced exactly once, not missing and not repeated by a retry.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1) << expected;
  }
}

TEST_F(WireTraceTest, TheOperatorPasswordOfAnOpenFiscalReceiptIsMaskedInHexAndText) {
  Link({[](ScriptedBackend& b, const Bytes& req) {
    b.Deliver(ReplyBytes(req[2], req[3], Bytes{'1', '2'}, kStatus), 3);
  }});
  // The second field of command 0x30 is the operator password; in the trace each of its five
  // digits becomes '*' (0x2A) in both the hex bytes and the text.
  const std::string data = "1,40729,1";
  ASSERT_EQ(link.Transact(0x30, reinterpret_cast<const uint8_t*>(data.data()),
                          uint32_t(data.size()), reply),
            LINK_OK);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("01 2D 20 30 31 2C 2A 2A 2A 2A 2A 2C 31 05"), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("data \"1,*****,1\""), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("40729"), std::string::npos);
  EXPECT_EQ(lines[0].find("34 30 37 32 39"), std::string::npos);
  // What went on the wire is the real password.
  EXPECT_EQ(wire->Written(0),
            testing_support::RequestBytes(0x20, 0x30, testing_support::ToBytes(data)));
}

// Masking applies only to command 0x30; the same fields under 0x31 are traced as they are.
TEST_F(WireTraceTest, OtherCommandsKeepTheirCommas) {
  const std::string masked = MaskedRequest(
      testing_support::RequestBytes(0x21, 0x31, testing_support::ToBytes("A,40729,1")).data(), 17);
  EXPECT_NE(masked.find("A,40729,1"), std::string::npos);
}

// Two hundred short events far exceed the 2000-byte limit, so the trace must roll over at least
// once.
TEST_F(WireTraceTest, TheFileRollsOverAtItsLimitAndKeepsTheNewestLines) {
  constexpr uint64_t kLimit = 2000;
  {
    // The inner scope closes the trace before the files are checked, so everything written is on
    // disk.
    std::shared_ptr<WireTrace> trace = WireTrace::Open(file, kLimit);
    ASSERT_TRUE(trace);
    for (int i = 0; i < 200; ++i) trace->Event("COM1", "event number " + std::to_string(i));
  }
  const fs::path older = file + ".1";
  ASSERT_TRUE(fs::exists(older));
  EXPECT_LE(fs::file_size(file), kLimit);
  EXPECT_LE(fs::file_size(older), kLimit);
  // The older file being more than half the limit shows it holds a full file's worth of lines
  // rather than a small remainder.
  EXPECT_GT(fs::file_size(older), kLimit / 2);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("event number 199\n"), std::string::npos);
  // However many times the limit was crossed, only the current file and a single ".1" file may
  // remain.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
      << "the trace and one older file, never more";
}

}  // namespace
