// Drives the fiscal-printer-sim program over its pseudo-terminal, with
// frames built here, independently of the program's own frame code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/test_frames.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---- bytes -----------------------------------------------------------------

// UTF-8 Cyrillic А..я and ASCII -> code page 1251.
std::string cp1251(const std::string& utf8) {
  // Handles only ASCII and two-byte UTF-8 sequences; each Cyrillic letter is mapped by its offset
  // from U+0410, so "А" goes to 0xC0 and "я" to 0xFF.
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // Joins the low five bits of the lead byte with the low six of the next byte and steps past
    // that byte; for "А" (D0 90) that is 0x400 | 0x10 = 0x410, which gives 0xC0.
    unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3Fu);
    out += static_cast<char>(0xC0 + (cp - 0x410));
  }
  return out;
}

// Code page 1251 letters moved down to 0x80..0xBF, as the printer's table has them.
std::string printerTable(const std::string& cp) {
  // Only bytes 0xC0..0xFF change, each lowered by 0x40: "А" 0xC0 becomes 0x80 and "я" 0xFF becomes
  // 0xBF, while ASCII is left as it is.
  std::string out(cp);
  for (char& c : out)
    if (static_cast<unsigned char>(c) >= 0xC0)
      c = static_cast<char>(static_cast<unsigned char>(c) - 0x40);
  return out;
}

// Returns the request bytes from testing_support::RequestBytes as a string, so they can be written
// to the link or altered byte by byte.
std::string frame(int seq, int cmd, const std::string& data) {
  const auto f = testing_support::RequestBytes(static_cast<uint8_t>(seq), static_cast<uint8_t>(cmd),
                                               testing_support::ToBytes(data));
  return std::string(f.begin(), f.end());
}

// Filled in by receive(); kind stays Nothing unless a whole frame of a sane length arrives, and
// seq and cmd stay -1 in that case.
struct Answer {
  enum Kind { Frame, Nak, Nothing } kind = Nothing;
  // Counts the 0x16 bytes that came before the frame's 0x01, including those sent while a slow
  // command ran.
  int syns = 0;
  int seq = -1, cmd = -1;
  std::string data;
  std::array<unsigned char, 6> status{};
  // True only when the 0x04, 0x05 and 0x03 separators sit at their places and all four checksum
  // digits match.
  bool sumOk = false;
  // Bit 0x20 of byte 0 or of byte 4 is what these tests read as a refused command.
  bool failed() const { return (status[0] & 0x20) || (status[4] & 0x20); }
};

// A file that cannot be opened reads as an empty string, which start() relies on while it waits
// for the first line.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- the program -----------------------------------------------------------

class Sim {
 public:
  // A directory made here is removed with the object; a directory passed in is kept, so a second
  // Sim can reuse its state file.
  explicit Sim(std::vector<std::string> extra = {}, std::string dir = "") : dir_(std::move(dir)) {
    if (dir_.empty()) {
      char tmpl[] = "/tmp/fps-pty-XXXXXX";
      if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
      dir_ = tmpl;
      ownDir_ = true;
    }
    // start() throws when the program does not come up, and the catch below must then undo the
    // child and the directory itself.
    try {
      start(std::move(extra));
    } catch (...) {
      stop(SIGKILL);  // no destructor runs for a half-made object
      if (ownDir_) std::system(("rm -rf " + dir_).c_str());
      throw;
    }
  }
  // SIGKILL here is harmless after an explicit stop(), since stop() clears pid_ and then returns
  // -1 at once.
  ~Sim() {
    stop(SIGKILL);
    if (ownDir_) std::system(("rm -rf " + dir_).c_str());
  }
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }
  std::string journal() const { return readFile(path("journal.txt")); }

  // Sends SIGTERM (or the given signal) and returns the exit status.
  int stop(int sig = SIGTERM) {
    // The link is closed before the signal, and fd_ and pid_ are reset, so any later call does
    // nothing.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    int st = 0;
    // Reaps the child; the raw status is returned for WIFEXITED and WEXITSTATUS to decode.
    waitpid(pid_, &st, 0);
    pid_ = -1;
    return st;
  }

  void control(const std::string& line) {
    // The simulator makes its FIFO and opens it for reading just after it starts.
    int c = -1;
    // A non-blocking open of a FIFO for writing fails until a reader has it open, so this retries
    // every 10 ms, 500 times or about five seconds.
    for (int attempt = 0; attempt < 500 && c < 0; ++attempt) {
      c = open(path("ctl").c_str(), O_WRONLY | O_NONBLOCK);
      if (c < 0) usleep(10000);
    }
    // On failure ASSERT returns from control() only, and the test goes on with the failure
    // recorded.
    ASSERT_GE(c, 0);
    std::string l = line + "\n";
    ASSERT_EQ(static_cast<ssize_t>(l.size()), write(c, l.data(), l.size()));
    close(c);
  }

  // Hands out the current number and moves on, wrapping from 0x9E back to 0x20: after 0x9E comes
  // 0x20.
  int nextSeq() {
    int s = seq_;
    seq_ = seq_ >= 0x9E ? 0x20 : seq_ + 1;
    return s;
  }

  // A short write fails the assertion, because the frame would reach the program cut.
  void send(const std::string& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fd_, bytes.data(), bytes.size()));
  }

  // Sends the bytes and reads one answer: a frame, a NAK or nothing
  // within `waitMs` of the last byte seen.
  Answer exchange(const std::string& bytes, int waitMs = 5000) {
    send(bytes);
    return receive(waitMs);
  }

  // Before a 0x01 arrives, 0x16 bytes are counted, a 0x15 returns a NAK at once and any other byte
  // is skipped. The deadline is moved after every byte, so waitMs limits the silence between
  // bytes, not the whole answer.
  Answer receive(int waitMs) {
    Answer a;
    std::string buf;
    auto deadline = Clock::now() + milliseconds(waitMs);
    std::size_t need = 0;
    while (Clock::now() < deadline) {
      unsigned char b;
      if (!readByte(b, deadline)) break;
      deadline = Clock::now() + milliseconds(waitMs);
      if (buf.empty()) {
        if (b == 0x16) ++a.syns;
        if (b == 0x15) {
          a.kind = Answer::Nak;
          return a;
        }
        if (b == 0x01) buf += static_cast<char>(b);
        continue;
      }
      buf += static_cast<char>(b);
      // The length byte gives the whole frame size as its value minus 0x20 plus 6: a reply with no
      // data has 0x2B, or 17 bytes, and the 11-byte request in the first test has 0x25.
      if (buf.size() == 2) need = static_cast<unsigned char>(buf[1]) - 0x20 + 6;
      if (buf.size() == need) break;
    }
    // Seventeen bytes is the least that holds the header, separators, six status bytes, four
    // digits and the end byte; a cut or shorter frame leaves kind at Nothing.
    if (need == 0 || buf.size() != need || need < 17) return a;
    // The layout is 01, length, seq, cmd, n data bytes, 04, six status bytes, 05, four checksum
    // digits, 03.
    const std::size_t n = need - 17;
    a.kind = Answer::Frame;
    a.seq = static_cast<unsigned char>(buf[2]);
    a.cmd = static_cast<unsigned char>(buf[3]);
    a.data = buf.substr(4, n);
    for (int i = 0; i < 6; ++i) a.status[i] = static_cast<unsigned char>(buf[5 + n + i]);
    unsigned sum = 0;
    // The sum runs from the length byte up to and including the 0x05 separator.
    for (std::size_t i = 1; i < 12 + n; ++i) sum += static_cast<unsigned char>(buf[i]);
    a.sumOk = buf[4 + n] == 0x04 && buf[11 + n] == 0x05 && buf[16 + n] == 0x03;
    // Each digit is one nibble of the sum, high first, written as 0x30 plus its value: a sum of
    // 0x2A5 gives 0x30, 0x32, 0x3A, 0x35.
    for (int i = 0; i < 4; ++i)
      a.sumOk = a.sumOk &&
                static_cast<unsigned char>(buf[12 + n + i]) == 0x30 + ((sum >> (12 - 4 * i)) & 0xF);
    return a;
  }

  // Every call takes a new sequence number; tests that resend the same frame build it once and use
  // exchange() instead.
  Answer ask(int cmd, const std::string& data = "") {
    return exchange(frame(nextSeq(), cmd, data));
  }

 private:
  // Links, journal and FIFO all sit in the test's directory, so parallel Sim objects do not meet.
  void start(std::vector<std::string> extra) {
    std::vector<std::string> args = {SIMULATOR_PATH,      "--pty-link", path("tty"), "--journal",
                                     path("journal.txt"), "--control",  path("ctl")};
    args.insert(args.end(), extra.begin(), extra.end());
    unlink(path("out.txt").c_str());  // left from an earlier run in the same directory
    pid_ = fork();
    if (pid_ == 0) {
      // Stdout is truncated for each run and read for the readiness line, while stderr is appended
      // to, so errors from a reused directory add up.
      int out = open(path("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open(path("err.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      // _exit runs only when execv fails, and it keeps the child from running the parent's test
      // code or exit handlers.
      execv(argv[0], argv.data());
      _exit(127);
    }
    // Ready once it has named its line on stdout.
    auto deadline = Clock::now() + std::chrono::seconds(20);
    // A missing or empty out.txt reads as "", so the loop waits until the program has written a
    // full line, for at most 20 seconds.
    while (readFile(path("out.txt")).find('\n') == std::string::npos) {
      if (Clock::now() > deadline) throw std::runtime_error("simulator did not start");
      std::this_thread::sleep_for(milliseconds(10));
    }
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal; O_NONBLOCK
    // suits readByte(), which waits in poll().
    fd_ = open(path("tty").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) throw std::runtime_error("cannot open the link");
    termios t{};
    tcgetattr(fd_, &t);
    // Raw mode turns off echo, line editing and byte translation, so frame bytes pass unchanged
    // both ways.
    cfmakeraw(&t);
    tcsetattr(fd_, TCSANOW, &t);
  }

  // A poll timeout, an interrupted poll or an empty read just loops back and recomputes the time
  // left; false comes only once the deadline has passed.
  bool readByte(unsigned char& b, Clock::time_point deadline) {
    for (;;) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      if (read(fd_, &b, 1) == 1) return true;
    }
  }

  std::string dir_;
  bool ownDir_ = false;
  // -1 whenever no child is running, as after stop().
  pid_t pid_ = -1;
  int fd_ = -1;
  // The sequence number of the next request; ask() and nextSeq() advance it.
  int seq_ = 0x20;
};

constexpr int kNoAnswerMs = 900;  // the program answers a good frame at once; this is plenty

// Opens the receipt, sells the item in the group whose printer-table byte is 0x81 and pays the
// rest, but leaves the receipt open for the caller to close.
void sellAndPay(Sim& sim, const std::string& item, const std::string& price) {
  ASSERT_FALSE(sim.ask(0x30, "1,40729,1").failed());
  ASSERT_FALSE(sim.ask(0x31, printerTable(cp1251(item)) + "\t\x81" + price).failed());
  ASSERT_FALSE(sim.ask(0x35, "\t").failed());
}

// ---- tests -----------------------------------------------------------------

TEST(SimulatorLine, AnswersTheChecksumExampleAndNamesItsLine) {
  Sim sim;
  // A request with seq 0x20, command 0x4A and data "X"; the sum 0x25+0x20+0x4A+0x58+0x05 = 0xEC
  // gives the digits 30 30 3E 3C.
  const std::string example("\x01\x25\x20\x4A\x58\x05\x30\x30\x3E\x3C\x03", 11);
  Answer a = sim.exchange(example);
  ASSERT_EQ(Answer::Frame, a.kind);
  EXPECT_TRUE(a.sumOk);
  EXPECT_EQ(0x20, a.seq);
  EXPECT_EQ(0x4A, a.cmd);
  EXPECT_EQ("", a.data);
  // Every status byte carries only its top bit 0x80 on this reply.
  for (unsigned char b : a.status) EXPECT_EQ(0x80, b);

  char target[256] = {};
  // The link is a symbolic link to the pseudo-terminal device, and the first stdout line must name
  // that same target.
  ASSERT_GT(readlink(sim.path("tty").c_str(), target, sizeof target - 1), 0);
  std::string out = readFile(sim.path("out.txt"));
  EXPECT_EQ("PTY " + std::string(target) + "\n", out.substr(0, out.find('\n') + 1));
}

TEST(SimulatorLine, MalformedFramesGetNak) {
  Sim sim;
  std::string bad = frame(0x20, 0x4A, "X");
  // Spoils the last checksum digit, which sits just before the 0x03.
  bad[bad.size() - 2] ^= 0x01;
  EXPECT_EQ(Answer::Nak, sim.exchange(bad).kind);
  std::string noEnd = frame(0x21, 0x4A, "X");
  // With one data byte, index 5 holds the 0x05 separator; 0x06 there breaks the frame's form.
  noEnd[5] = 0x06;
  EXPECT_EQ(Answer::Nak, sim.exchange(noEnd).kind);
  // A frame cut short is given up after a pause.
  EXPECT_EQ(Answer::Nak, sim.exchange(frame(0x22, 0x4A, "X").substr(0, 6)).kind);
  // The line still answers after the three NAKs.
  EXPECT_EQ(Answer::Frame, sim.ask(0x4A, "X").kind);
}

TEST(SimulatorLine, SigtermRemovesTheLinkAndStateSurvives) {
  // The directory is made here and passed to both Sims so the state file outlives the first; a Sim
  // does not remove a directory it was given, hence the rm at the end.
  char tmpl[] = "/tmp/fps-state-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  const std::string dir = tmpl;
  {
    Sim sim({"--state", dir + "/state"}, dir);
    sellAndPay(sim, "Хляб", "1.30");
    ASSERT_FALSE(sim.ask(0x38).failed());
    Answer z = sim.ask(0x45, "0");
    ASSERT_FALSE(z.failed());
    EXPECT_EQ("1,", z.data.substr(0, 2));
    int st = sim.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    struct stat sb {};
    // lstat fails because the program removed its link on SIGTERM.
    EXPECT_NE(0, lstat((dir + "/tty").c_str(), &sb));
  }
  {
    Sim sim({"--state", dir + "/state"}, dir);
    // Report "2" shows the day's sums back at zero after the report "0" was run, while report "8"
    // still holds the 1.30 in the second group.
    EXPECT_EQ("1,0.00,0.00,0.00,0.00", sim.ask(0x45, "2").data);
    EXPECT_EQ("1,0.00,1.30,0.00,0.00", sim.ask(0x45, "8").data);
    // The receipt numbers carry on after the restart instead of starting again at 1.
    EXPECT_EQ("2,2", sim.ask(0x30, "1,40729,1").data);
  }
  std::system(("rm -rf " + dir).c_str());
}

class SimulatorReceipt : public ::testing::TestWithParam<const char*> {};

// The parameter chooses the program's --text-table, and letters() encodes Cyrillic the same way so
// the sent bytes match it.
TEST_P(SimulatorReceipt, PrintsAWholeReceiptWithCyrillic) {
  const std::string table = GetParam();
  Sim sim({"--text-table", table});
  auto letters = [&](const std::string& utf8) {
    return table == "cp1251" ? cp1251(utf8) : printerTable(cp1251(utf8));
  };

  // The code-table probe finds "А" in the program's own table.
  Answer probe = sim.ask(0x80);
  ASSERT_EQ(Answer::Frame, probe.kind);
  EXPECT_NE(std::string::npos, probe.data.find(letters("А")));

  ASSERT_EQ(Answer::Frame, sim.ask(0x30, "2,40729,1").kind);
  // A quantity of 2 at 1.20 prints a "2.000 x 1.20" row and the amount 2.40.
  EXPECT_FALSE(sim.ask(0x31, letters("Мляко") + "\t" + letters("Б") + "1.20*2").failed());
  EXPECT_FALSE(sim.ask(0x31, letters("Ябълки") + "\t" + letters("В") + "3.05").failed());
  EXPECT_FALSE(sim.ask(0x36, letters("Благодарим Ви!")).failed());
  // The total is 2.40 + 3.05 = 5.45, so 10.00 paid returns change of R4.55.
  EXPECT_EQ("R4.55", sim.ask(0x35, "\tP10.00").data);
  ASSERT_FALSE(sim.ask(0x38).failed());

  std::string j = sim.journal();
  std::istringstream lines(j);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  // A line matches when it starts with `start` and ends with `end`; an empty `end` matches any
  // line with that start.
  auto has = [&](const std::string& start, const std::string& end) {
    for (const auto& l : all)
      if (l.rfind(start, 0) == 0 && l.size() >= end.size() &&
          l.compare(l.size() - end.size(), end.size(), end) == 0)
        return true;
    return false;
  };
  EXPECT_TRUE(has("ОПЕРАТОР 2", "")) << j;
  EXPECT_TRUE(has("  2.000 x 1.20", "")) << j;
  EXPECT_TRUE(has("Мляко ", " 2.40 Б")) << j;
  EXPECT_TRUE(has("Ябълки ", " 3.05 В")) << j;
  EXPECT_TRUE(has("Благодарим Ви!", "")) << j;
  EXPECT_TRUE(has("ОБЩА СУМА", " 5.45")) << j;
  EXPECT_TRUE(has("В БРОЙ", " 10.00")) << j;
  EXPECT_TRUE(has("РЕСТО", " 4.55")) << j;
  EXPECT_TRUE(has("==========", "")) << j;
  EXPECT_EQ(std::string(42, '='), all.back());
}

INSTANTIATE_TEST_SUITE_P(Tables, SimulatorReceipt, ::testing::Values("printer", "cp1251"));

TEST(SimulatorReceiptFlow, CloseIsRefusedUntilPaid) {
  Sim sim;
  ASSERT_FALSE(sim.ask(0x30, "1,40729,1").failed());
  ASSERT_FALSE(sim.ask(0x31,
                       "x\t\x81"
                       "6.00")
                   .failed());
  // A close before payment sets bit 0x02 of byte 1 together with the summary bit.
  Answer close = sim.ask(0x38);
  EXPECT_EQ(0x02, close.status[1] & 0x02);
  EXPECT_EQ(0x20, close.status[0] & 0x20);
  EXPECT_EQ(0x08, close.status[2] & 0x08);  // still open
  // Paying 4.00 of 6.00 leaves D2.00 still due.
  EXPECT_EQ("D2.00", sim.ask(0x35, "\tP4.00").data);
  // The amounts in this reply are in hundredths: 600 sold, 400 paid.
  EXPECT_EQ("1,1,600,400", sim.ask(0x4C, "T").data);
  EXPECT_TRUE(sim.ask(0x38).failed());
  EXPECT_EQ("R0.00", sim.ask(0x35, "\tN2.00").data);
  Answer ok = sim.ask(0x38);
  EXPECT_FALSE(ok.failed());
  // Once closed, neither bit 0x08 nor bit 0x20 of byte 2 is set.
  EXPECT_EQ(0, ok.status[2] & 0x28);
}

// The `before` commands run first and must all succeed; `byte` and `bit` name the status bit that
// the final command must set.
struct OutOfTurn {
  const char* name;
  std::vector<std::pair<int, std::string>> before;
  int cmd;
  std::string data;
  int byte;
  unsigned char bit;
};

TALLERIN_CASE_PRINTER(OutOfTurn)

class SimulatorBits : public ::testing::TestWithParam<OutOfTurn> {};

// Besides the named bit, the summary bit of byte 0 and the top bit of every status byte must be
// set.
TEST_P(SimulatorBits, SetTheRightBitWithTheSummaryBit) {
  Sim sim;
  for (const auto& b : GetParam().before) ASSERT_FALSE(sim.ask(b.first, b.second).failed());
  Answer a = sim.ask(GetParam().cmd, GetParam().data);
  ASSERT_EQ(Answer::Frame, a.kind);
  EXPECT_EQ(GetParam().cmd, a.cmd);
  EXPECT_EQ(GetParam().bit, a.status[GetParam().byte] & GetParam().bit);
  EXPECT_EQ(0x20, a.status[0] & 0x20);
  for (unsigned char s : a.status) EXPECT_EQ(0x80, s & 0x80);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimulatorBits,
    ::testing::Values(OutOfTurn{"SaleWithNoReceipt",
                                {},
                                0x31,
                                "x\t\x81"
                                "1.00",
                                1,
                                0x02},
                      OutOfTurn{"SecondReceipt", {{0x30, "1,40729,1"}}, 0x30, "1,40729,1", 1, 0x02},
                      OutOfTurn{"CloseNonFiscalWhenNoneOpen", {}, 0x27, "", 1, 0x02},
                      OutOfTurn{"UnknownCommand", {}, 0x7E, "", 0, 0x02},
                      OutOfTurn{"BadPrice",
                                {{0x30, "1,40729,1"}},
                                0x31,
                                "x\t\x81"
                                "abc",
                                0,
                                0x01}),
    [](const auto& info) { return CaseName(info); });

// ---- faults from the control channel ---------------------------------------

TEST(SimulatorFaults, NakTheNextFrames) {
  // The same frame, with the same sequence number, is sent three times; only the third is
  // answered.
  Sim sim;
  sim.control("nak 2");
  const std::string f = frame(sim.nextSeq(), 0x4A, "X");
  EXPECT_EQ(Answer::Nak, sim.exchange(f).kind);
  EXPECT_EQ(Answer::Nak, sim.exchange(f).kind);
  EXPECT_EQ(Answer::Frame, sim.exchange(f).kind);
}

TEST(SimulatorFaults, SilentIgnoresFramesWithoutRunningThem) {
  Sim sim;
  ASSERT_FALSE(sim.ask(0x30, "1,40729,1").failed());
  sim.control("silent 1");
  // The frame is built once so that its repeat carries the same sequence number.
  const std::string sale = frame(sim.nextSeq(), 0x31,
                                 "x\t\x81"
                                 "2.00");
  EXPECT_EQ(Answer::Nothing, sim.exchange(sale, kNoAnswerMs).kind);
  EXPECT_FALSE(sim.exchange(sale).failed());
  // The void state shows 200 in a single sale, so the unanswered frame did not run.
  EXPECT_EQ("1,0,200,0,0,1,1", sim.ask(0x67).data);
}

TEST(SimulatorFaults, BadChecksumAndTheRepeatedFrameRunsOnce) {
  Sim sim;
  ASSERT_FALSE(sim.ask(0x30, "1,40729,1").failed());
  sim.control("badsum 1");
  const std::string sale = frame(sim.nextSeq(), 0x31,
                                 "x\t\x82"
                                 "1.25");
  // The reply arrives with its checksum spoiled while the command has still been carried out.
  Answer bad = sim.exchange(sale);
  ASSERT_EQ(Answer::Frame, bad.kind);
  EXPECT_FALSE(bad.sumOk);
  Answer again = sim.exchange(sale);  // what a client does after a bad reply
  ASSERT_EQ(Answer::Frame, again.kind);
  EXPECT_TRUE(again.sumOk);
  // The 1.25 sale in the 0x82 group is counted once, though its frame came twice.
  EXPECT_EQ("1,0,0,125,0,1,1", sim.ask(0x67).data);
}

TEST(SimulatorFaults, SynBeforeEveryReply) {
  Sim sim;
  // With this set, SYN bytes come before each reply, at least two of them; "syn 0" stops them.
  sim.control("syn 300");
  Answer a = sim.ask(0x4A, "X");
  ASSERT_EQ(Answer::Frame, a.kind);
  EXPECT_GE(a.syns, 2);
  a = sim.ask(0x4A, "X");
  EXPECT_GE(a.syns, 2);
  sim.control("syn 0");
  a = sim.ask(0x4A, "X");
  ASSERT_EQ(Answer::Frame, a.kind);
  EXPECT_EQ(0, a.syns);
}

struct ConditionCase {
  const char* name;
  const char* on;
  const char* off;
  int byte;
  unsigned char bit;
  // With -1 the condition is only a warning: its bit is set but failed() stays false.
  int summaryByte;  // -1: only a warning
};

TALLERIN_CASE_PRINTER(ConditionCase)

class SimulatorConditions : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(SimulatorConditions, ShowInTheStatusUntilCleared) {
  const auto& c = GetParam();
  Sim sim;
  // Uses the same harmless 0x4A "X" request before and after, so only the condition changes the
  // status.
  sim.control(c.on);
  Answer a = sim.ask(0x4A, "X");
  ASSERT_EQ(Answer::Frame, a.kind);
  EXPECT_EQ(c.bit, a.status[c.byte] & c.bit);
  if (c.summaryByte >= 0)
    EXPECT_EQ(0x20, a.status[c.summaryByte] & 0x20);
  else
    EXPECT_FALSE(a.failed());
  sim.control(c.off);
  a = sim.ask(0x4A, "X");
  EXPECT_EQ(0, a.status[c.byte] & c.bit);
  EXPECT_FALSE(a.failed());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimulatorConditions,
    ::testing::Values(ConditionCase{"PaperOut", "paper out", "paper ok", 2, 0x01, 0},
                      ConditionCase{"PaperLow", "paper low", "paper ok", 2, 0x02, -1},
                      ConditionCase{"CoverOpen", "cover open", "cover closed", 1, 0x20, 0},
                      ConditionCase{"MemoryFull", "fm full", "fm ok", 4, 0x10, 4}),
    [](const auto& info) { return CaseName(info); });

TEST(SimulatorFaults, PaperOutRefusesPrinting) {
  Sim sim;
  sim.control("paper out");
  // The opening is refused while the paper is out.
  EXPECT_TRUE(sim.ask(0x30, "1,40729,1").failed());
  sim.control("paper ok");
  Answer st = sim.ask(0x4A, "X");
  EXPECT_EQ(0, st.status[2] & 0x08);  // the receipt was never opened
  EXPECT_FALSE(sim.ask(0x30, "1,40729,1").failed());
}

TEST(SimulatorFaults, OffAndOn) {
  Sim sim;
  sim.control("off");
  // Switched off, the program answers neither a good frame nor a spoiled one, not even with a NAK.
  EXPECT_EQ(Answer::Nothing, sim.exchange(frame(sim.nextSeq(), 0x4A, "X"), kNoAnswerMs).kind);
  std::string bad = frame(sim.nextSeq(), 0x4A, "X");
  bad[bad.size() - 2] ^= 0x01;
  EXPECT_EQ(Answer::Nothing, sim.exchange(bad, kNoAnswerMs).kind);
  sim.control("on");
  EXPECT_EQ(Answer::Frame, sim.ask(0x4A, "X").kind);
}

// ---- keep-alive ------------------------------------------------------------

TEST(SimulatorKeepAlive, SlowCommandsSendSynUntilTheReply) {
  Sim sim;
  sellAndPay(sim, "Сол", "0.90");
  Answer close = sim.ask(0x38);
  ASSERT_EQ(Answer::Frame, close.kind);
  EXPECT_FALSE(close.failed());
  // Closing the receipt and the report "0" are slow enough to send at least two SYN bytes before
  // their replies.
  EXPECT_GE(close.syns, 2);
  Answer z = sim.ask(0x45, "0");
  ASSERT_EQ(Answer::Frame, z.kind);
  EXPECT_GE(z.syns, 2);
  EXPECT_EQ(0, sim.ask(0x4A, "X").syns);  // a quick command has none
}

TEST(SimulatorLine, BaudPacesTheOutput) {
  Sim sim({"--baud", "1200"});
  auto t0 = Clock::now();
  Answer a = sim.ask(0x80);  // about 100 bytes: some 800 ms at 1200 baud
  auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - t0).count();
  ASSERT_EQ(Answer::Frame, a.kind);
  EXPECT_TRUE(a.sumOk);
  // The bound is kept well below the estimate to allow for timing on a busy machine.
  EXPECT_GE(took, 500);
}

}  // namespace
