// The POSIX serial port and tallerin-cmd over a real pseudo-terminal.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/support/case_name.h"
#include "server/automation/command_language.h"
#include "server/link/collecting_error_sink.h"
#include "tests/support/pty_peer.h"
#include "common/text_codec.h"

using namespace tallerin;
using testing_support::Bytes;
using testing_support::PtyPeer;
using testing_support::ReplyBytes;
using testing_support::Request;

namespace {

// exitCode stays -1 when the shell did not exit normally, for example when it was killed by a
// signal, because WIFEXITED is then false.
struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Wraps a word in single quotes for /bin/sh. An embedded quote closes the quoted run, adds an
// escaped quote and reopens it. For example, it's becomes 'it'\''s'.
std::string Quote(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs tallerin-cmd through std::system with stdout and stderr redirected to two files in a fresh
// mkdtemp directory. It reads both files back and then removes the files and the directory. The
// redirect paths are not quoted; they rely on the template directory name having no spaces.
RunResult RunCmd(const std::vector<std::string>& args) {
  char dir[] = "/tmp/tallerin-cmd-test-XXXXXX";
  EXPECT_NE(::mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/out", err = std::string(dir) + "/err";
  std::string command = Quote(TALLERIN_CMD_PATH);
  for (const std::string& a : args) command += " " + Quote(a);
  command += " >" + out + " 2>" + err;
  RunResult r;
  const int status = std::system(command.c_str());
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  ::rmdir(dir);
  return r;
}

// A little printer: answers status with its receipt state, 0x80 with Cyrillic text
// in its own letters, and closes receipts.
struct LittlePrinter {
  // Bits 0x20 and 0x08 mark the two open receipts. Command 0x27 clears 0x20 and command 0x38
  // clears 0x08, so a printer that started with both bits set is back to 0x80 once both closing
  // commands have arrived.
  uint8_t receipts = 0x80;  // status byte 2
  // Every reply carries the idle status with byte 2 replaced by the current receipt bits. Command
  // 0x99 also sets byte 0 to 0xA2, which the failure test below expects tallerin-cmd to report as
  // an invalid command code.
  Bytes Answer(const Request& r) {
    Bytes status = testing_support::IdleStatus();
    Bytes data;
    switch (r.cmd) {
      case 0x4A:
        break;
      case 0x80:
        data = Bytes{'T', 'e', 'x', 't', ' ', 0x80, 0xA1, 0xA2};
        break;  // Абв
      case 0x36:
        data = r.data;
        break;  // echo, to see what arrived
      case 0x27:
        receipts &= uint8_t(~0x20);
        break;
      case 0x38:
        receipts &= uint8_t(~0x08);
        break;
      case 0x4C:
        data = testing_support::ToBytes("1,1,2.00,2.00");
        break;
      case 0x67:
        data = testing_support::ToBytes("0,200,0,0,0,0,0");
        break;
      case 0x99:
        status[0] = 0xA2;
        break;  // an unknown command
      default:
        break;
    }
    status[2] = receipts;
    return ReplyBytes(r.seq, r.cmd, data, status);
  }
};

// The link numbers its requests from 0x20 upward, one per Transact. The reply to 0x80 is 8 data
// bytes: the five bytes of "Text " and three letter bytes.
TEST(PosixSerialPort, TransactsOverAPseudoTerminal) {
  LittlePrinter printer;
  PtyPeer peer([&](const Request& r) { return printer.Answer(r); });
  ASSERT_FALSE(peer.SlavePath().empty());
  auto port = std::make_shared<SerialPort>();
  ASSERT_TRUE(port->Open(peer.SlavePath(), 9600));
  DeviceLink link;
  link.SetPort(port);
  DeviceReply reply;
  const uint8_t x[] = {'X'};
  ASSERT_EQ(link.Transact(0x4A, x, 1, reply), LINK_OK);
  EXPECT_EQ(reply.status[0], 0x80);
  ASSERT_EQ(link.Transact(0x80, nullptr, 0, reply), LINK_OK);
  EXPECT_EQ(reply.dataLength, 8);
  const auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].seq, 0x20);
  EXPECT_EQ(requests[1].seq, 0x21);
}

// With two retries and a peer that never answers, Transact gives LINK_NO_REPLY after exactly two
// requests, one per attempt, with no resend inside an attempt.
TEST(PosixSerialPort, SilentPeerGivesNoReplyAfterOneSendPerAttempt) {
  PtyPeer peer([](const Request&) { return Bytes{}; });
  auto port = std::make_shared<SerialPort>();
  ASSERT_TRUE(port->Open(peer.SlavePath(), 9600));
  DeviceLink link;
  link.SetPort(port);
  link.SetRetries(2);
  DeviceReply reply;
  EXPECT_EQ(link.Transact(0x4A, nullptr, 0, reply), LINK_NO_REPLY);
  EXPECT_EQ(peer.Requests().size(), 2u);
}

TEST(PosixSerialPort, OpenOfAMissingDeviceReportsTheSystemError) {
  SerialPort port;
  EXPECT_FALSE(port.Open("/dev/does-not-exist-tallerin", 9600));
  EXPECT_FALSE(port.IsOpen());
}

// With --status, each command prints its data line and then its six status bytes in hex. "status"
// has no data, so its output begins with an empty line. "\128" sends command 0x80, whose
// printer-table letters come out as UTF-8.
TEST(TallerinCmd, PrintsReplyDataAndStatusBytes) {
  LittlePrinter printer;
  PtyPeer peer([&](const Request& r) { return printer.Answer(r); });
  const RunResult r = RunCmd({"--port", peer.SlavePath(), "--status", "status", "\\128"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "\n80 80 80 80 80 80\n" + std::string(u8"Text Абв") + "\n80 80 80 80 80 80\n");
}

// LittlePrinter echoes data only for 0x36, so the printed echo shows which command the word was
// sent as. The text travels as code page 1251 bytes moved into the printer's table.
TEST(TallerinCmd, SendsCyrillicAsThePrintersLetters) {
  LittlePrinter printer;
  PtyPeer peer([&](const Request& r) { return printer.Answer(r); });
  const RunResult r = RunCmd({"--port", peer.SlavePath(), u8"FiscalText Хляб\tБ"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  Bytes expected = testing_support::ToBytes(Cp1251FromUtf8(u8"Хляб\tБ"));
  ConvertDeviceText(expected.data(), expected.size());
  EXPECT_EQ(requests[0].data, expected);
  EXPECT_EQ(requests[0].data[0], 0x95) << "Х (0xD5) leaves as 0x95";
  EXPECT_EQ(r.out, std::string(u8"Хляб\tБ") + "\n") << "the echo comes back as UTF-8";
}

// The error status on \x99 stops the run. The last "status" is never sent, so the peer sees two
// requests. Stdout holds only the first command's empty data line.
TEST(TallerinCmd, StopsAtTheFirstFailureWithTheMessage) {
  LittlePrinter printer;
  PtyPeer peer([&](const Request& r) { return printer.Answer(r); });
  const RunResult r = RunCmd({"--port", peer.SlavePath(), "status", "\\x99", "status"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "\n");
  EXPECT_EQ(r.err, std::string(u8"Невалиден код на команда!") + "\n");
  EXPECT_EQ(peer.Requests().size(), 2u);
}

// An unknown word is rejected before anything reaches the port: the exit code is 1 and the peer
// receives no requests.
TEST(TallerinCmd, UnknownCommandWord) {
  LittlePrinter printer;
  PtyPeer peer([&](const Request& r) { return printer.Answer(r); });
  const RunResult r = RunCmd({"--port", peer.SlavePath(), "Bogus"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, std::string(u8"Непозната команда !") + "\n");
  EXPECT_TRUE(peer.Requests().empty());
}

// With both receipt bits set, --close-all sends this exact order: status, the 0x27 close, 0x4C,
// 0x67, then the 0x38 close. The printer ends with neither receipt open.
TEST(TallerinCmd, CloseAllClosesBothReceipts) {
  LittlePrinter printer;
  printer.receipts = 0x80 | 0x20 | 0x08;
  PtyPeer peer([&](const Request& r) { return printer.Answer(r); });
  const RunResult r = RunCmd({"--port", peer.SlavePath(), "--close-all"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<uint8_t> commands;
  for (const Request& q : peer.Requests()) commands.push_back(q.cmd);
  EXPECT_EQ(commands, (std::vector<uint8_t>{0x4A, 0x27, 0x4C, 0x67, 0x38}));
  EXPECT_EQ(printer.receipts, 0x80);
}

// "--retries 1" allows a single request. The silent peer then produces the no-answer message and
// exit code 1.
TEST(TallerinCmd, NoAnswerWithRetriesOne) {
  PtyPeer peer([](const Request&) { return Bytes{}; });
  const RunResult r = RunCmd({"--port", peer.SlavePath(), "--retries", "1", "status"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, std::string(u8"Няма отговор от устройството.") + "\n");
  EXPECT_EQ(peer.Requests().size(), 1u);
}

// A printer that answers the identity questions; silent when it has no serial.
Bytes IdentityAnswer(const Request& r, const std::string& serial) {
  // An empty serial makes the peer silent. This stands for a port with no printer behind it.
  if (serial.empty()) return Bytes{};
  Bytes data;
  // In the 0x5A reply, the fifth field is the serial and the sixth is the fiscal memory serial. In
  // the 0x63 reply, the first field is the tax number. The scan prints these three after the port.
  if (r.cmd == 0x5A) data = testing_support::ToBytes("x,y,z,1," + serial + ",FM" + serial);
  if (r.cmd == 0x63) data = testing_support::ToBytes("TAX" + serial + ",1");
  return ReplyBytes(r.seq, r.cmd, data, testing_support::IdleStatus());
}

// The scan lists printers in the order given by --ports, not in the order the peers were created.
// The silent port is left out after a single status query.
TEST(TallerinCmd, ScanListsThePrintersOfTheGivenPortsInOrder) {
  PtyPeer first([](const Request& r) { return IdentityAnswer(r, "DT1"); });
  PtyPeer empty([](const Request& r) { return IdentityAnswer(r, ""); });
  PtyPeer second([](const Request& r) { return IdentityAnswer(r, "DT2"); });
  const RunResult r =
      RunCmd({"--scan", "--ports",
              second.SlavePath() + "," + empty.SlavePath() + "," + first.SlavePath()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, second.SlavePath() + "\tDT2\tFMDT2\tTAXDT2\n" + first.SlavePath() +
                       "\tDT1\tFMDT1\tTAXDT1\n");
  EXPECT_EQ(empty.Requests().size(), 1u) << "a port without a printer gets one status query";
}

// When no port answers, stdout stays empty, the exit code is 1, and a single message goes to
// stderr.
TEST(TallerinCmd, ScanWithoutPrintersExitsOne) {
  PtyPeer empty([](const Request& r) { return IdentityAnswer(r, ""); });
  const RunResult r = RunCmd({"--scan", "--ports", empty.SlavePath()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tallerin-cmd: no printer found\n");
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};
// Lets gtest print a UsageCase by its name, and CaseName below turns that name into the test
// suffix.
TALLERIN_CASE_PRINTER(UsageCase)

class TallerinCmdUsage : public ::testing::TestWithParam<UsageCase> {};

// Any misuse of the options exits with 2 and prints the usage text, which sets it apart from
// device failures, which exit with 1.
TEST_P(TallerinCmdUsage, BadUsageExitsTwoWithTheUsageText) {
  const RunResult r = RunCmd(GetParam().args);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("usage: tallerin-cmd --port DEVICE"), std::string::npos) << r.err;
}

// These cases cover: a retries count of 10, above the allowed range; --scan together with --port;
// --ports without --scan; and a ports list of "," that names no port at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, TallerinCmdUsage,
    ::testing::Values(
        UsageCase{"no_port", {"status"}}, UsageCase{"port_without_device", {"--port"}},
        UsageCase{"nothing_to_do", {"--port", "/dev/null"}},
        UsageCase{"retries_out_of_range", {"--port", "/dev/null", "--retries", "10", "status"}},
        UsageCase{"unknown_option", {"--port", "/dev/null", "--fast", "status"}},
        UsageCase{"scan_with_port", {"--scan", "--port", "/dev/null"}},
        UsageCase{"ports_without_scan", {"--ports", "/dev/null", "--port", "/dev/null", "status"}},
        UsageCase{"scan_with_empty_ports", {"--scan", "--ports", ","}}),
    [](const auto& info) { return CaseName(info); });

// Bad usage exits with 2, but a device that cannot be opened exits with 1. rfind(..., 0) == 0
// checks that stderr starts with the connect message.
TEST(TallerinCmd, MissingDeviceExitsOneWithTheConnectMessage) {
  const RunResult r = RunCmd({"--port", "/dev/does-not-exist-tallerin", "status"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind(u8"Грешка при свързване към устройството !", 0), 0u) << r.err;
}

}  // namespace
