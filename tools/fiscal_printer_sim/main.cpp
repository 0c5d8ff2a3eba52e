// fiscal-printer-sim: a fiscal printer on a pseudo-terminal or a serial line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/argument_reader.h"
#include "common/termios_speed_posix.h"
#include "tools/fiscal_printer_sim/control.h"
#include "tools/fiscal_printer_sim/frame.h"
#include "tools/fiscal_printer_sim/printer.h"
#include "tools/fiscal_printer_sim/session.h"
#include "tools/fiscal_printer_sim/syn_wait.h"

namespace simulator = tallerin::simulator;

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds of the steady clock, so changing the wall clock does not disturb SYN pacing or the
// session's frame timing.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

// Self-pipe: the signal handler writes one byte to it so that the poll in Pump wakes up at once.
int gSignalPipe[2] = {-1, -1};
volatile sig_atomic_t gStop = 0;

// Only sets the flag and calls write(), both of which may be done inside a signal handler; the
// write result is ignored because gStop is set either way.
void OnSignal(int) {
  gStop = 1;
  const char c = 's';
  ssize_t r = ::write(gSignalPipe[1], &c, 1);
  (void)r;
}

struct Options {
  std::string ptyLink, device, tcpListen, journal, control, textTable = "printer";
  long baud = 0;
  simulator::Config cfg;
};

void Usage() {
  std::fprintf(
      stderr,
      "usage: fiscal-printer-sim [--pty-link PATH | --device PATH | --tcp-listen HOST:PORT]\n"
      "         [--journal FILE]\n"
      "         [--serial S] [--fm-serial S] [--tax-number S] [--text-table printer|cp1251]\n"
      "         [--baud N] [--control FIFO] [--state FILE]\n"
      "         [--password S] [--operator-password N:S]\n");
}

// argv[0] is skipped, and argc 0 gives an empty list. Options are applied in order, so --password
// after --operator-password overwrites that operator's password again.
bool ParseOptions(int argc, char** argv, Options& o) {
  tallerin::ArgumentReader reader(std::vector<std::string>(argv + std::min(argc, 1), argv + argc),
                                  /*attachedValues=*/true);
  while (!reader.AtEnd()) {
    const std::string a = reader.Next();
    if (!reader.HasAttachedValue() && (a == "--help" || a == "-h")) {
      Usage();
      std::exit(0);
    }
    const std::optional<std::string> value = reader.Value(tallerin::ArgumentReader::Values::kAny);
    if (!value) {
      std::fprintf(stderr, "fiscal-printer-sim: %s needs a value\n", a.c_str());
      return false;
    }
    const std::string& v = *value;
    if (a == "--pty-link")
      o.ptyLink = v;
    else if (a == "--device")
      o.device = v;
    else if (a == "--tcp-listen")
      o.tcpListen = v;
    else if (a == "--journal")
      o.journal = v;
    else if (a == "--serial")
      o.cfg.serial = v;
    else if (a == "--fm-serial")
      o.cfg.fmSerial = v;
    else if (a == "--tax-number")
      o.cfg.taxNumber = v;
    else if (a == "--control")
      o.control = v;
    else if (a == "--state")
      o.cfg.statePath = v;
    else if (a == "--password")
      o.cfg.passwords.fill(v);
    else if (a == "--text-table") {
      if (v != "printer" && v != "cp1251") {
        std::fprintf(stderr, "fiscal-printer-sim: --text-table is printer or cp1251\n");
        return false;
      }
      o.cfg.table = v == "cp1251" ? simulator::TextTable::Cp1251 : simulator::TextTable::Printer;
    } else if (a == "--baud") {
      char* end = nullptr;
      o.baud = std::strtol(v.c_str(), &end, 10);
      // An empty value leaves end at the start of the string, which is '\0', so it is accepted as
      // 0. Zero means writes are not paced.
      if (!end || *end || o.baud < 0) {
        std::fprintf(stderr, "fiscal-printer-sim: bad --baud %s\n", v.c_str());
        return false;
      }
    } else if (a == "--operator-password") {
      auto colon = v.find(':');
      // "3:abc" gives operator 3. With no colon, or with a non-number before it, n is 0 and the
      // option is rejected.
      int n = colon == std::string::npos ? 0 : std::atoi(v.substr(0, colon).c_str());
      if (n < 1 || n > simulator::kOperators) {
        std::fprintf(stderr,
                     "fiscal-printer-sim: --operator-password is N:PASSWORD, N from 1 to 16\n");
        return false;
      }
      o.cfg.passwords[n - 1] = v.substr(colon + 1);
    } else {
      std::fprintf(stderr, "fiscal-printer-sim: unknown option %s\n", a.c_str());
      Usage();
      return false;
    }
  }
  // At most one line source may be given; with none, a pseudo-terminal is used.
  if (int(!o.ptyLink.empty()) + int(!o.device.empty()) + int(!o.tcpListen.empty()) > 1) {
    std::fprintf(stderr,
                 "fiscal-printer-sim: --pty-link, --device and --tcp-listen exclude each other\n");
    return false;
  }
  return true;
}

// If tcgetattr fails, the fd is left as it is. CLOCAL ignores modem control lines and CREAD turns
// on the receiver. The speed is changed only when TermiosSpeed accepts the baud value.
void MakeRaw(int fd, long baud) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  speed_t speed;
  if (baud >= 0 && tallerin::TermiosSpeed(uint32_t(baud), speed)) cfsetspeed(&t, speed);
  tcsetattr(fd, TCSANOW, &t);
}

// A listening TCP socket for HOST:PORT (PORT 0: any free one); -1 with a message.
int ListenTcp(const std::string& hostPort) {
  // The last colon splits host from port, so the host part may hold colons itself. A leading colon
  // (empty host) is rejected.
  const auto colon = hostPort.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    std::fprintf(stderr, "fiscal-printer-sim: --tcp-listen is HOST:PORT\n");
    return -1;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(hostPort.substr(0, colon).c_str(), hostPort.substr(colon + 1).c_str(),
                             &hints, &found);
  if (rc != 0) {
    std::fprintf(stderr, "fiscal-printer-sim: %s: %s\n", hostPort.c_str(), gai_strerror(rc));
    return -1;
  }
  // Only the first address getaddrinfo returns is tried.
  int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  const int on = 1;
  // SO_REUSEADDR lets a restarted simulator bind the same port again while old connections are
  // still in TIME_WAIT.
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (fd < 0 || bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, 4) != 0) {
    std::fprintf(stderr, "fiscal-printer-sim: cannot listen on %s: %s\n", hostPort.c_str(),
                 std::strerror(errno));
    if (fd >= 0) close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  return fd;
}

// The address a listening socket got, as HOST:PORT.
std::string BoundAddress(int fd) {
  // With port 0 this reports the port the system chose. If getsockname fails, the result is "?:0".
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  char host[NI_MAXHOST] = "?", port[NI_MAXSERV] = "0";
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    getnameinfo(reinterpret_cast<sockaddr*>(&address), size, host, sizeof host, port, sizeof port,
                NI_NUMERICHOST | NI_NUMERICSERV);
  return std::string(host) + ":" + port;
}

// The output the session writes replies and SYN bytes to. Its fd is swapped when a TCP client
// comes or goes, and writes to fd −1 fail and are dropped.
class Line : public simulator::LineOutput {
 public:
  Line(int fd, long baud) : fd_(fd), baud_(baud) {}
  // A network client takes the place of the line.
  void SetFd(int fd) { fd_ = fd; }

  // Writes everything, paced at the line speed when one is given.
  void Write(const unsigned char* p, std::size_t n) {
    if (baud_ <= 0) {
      WriteAll(p, n);
      return;
    }
    // Ten bits on the wire per byte (start, eight data, stop). At 9600 baud that is 10,000,000 /
    // 9600 = 1041 µs between bytes.
    const auto perByte = std::chrono::microseconds(10'000'000 / baud_);  // 10 bits a byte
    for (std::size_t i = 0; i < n; ++i) {
      WriteAll(p + i, 1);
      std::this_thread::sleep_for(perByte);
    }
  }
  void Write(const std::vector<unsigned char>& v) override { Write(v.data(), v.size()); }
  // Sends SYN bytes until ms milliseconds have passed, with SynWait setting each pause. A stop
  // signal ends the wait early.
  void Busy(int ms) override {
    const simulator::SynWait wait(NowMs(), ms);
    while (!gStop && !wait.Over(NowMs())) {
      const unsigned char syn = simulator::kSyn;
      Write(&syn, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(wait.PauseMs(NowMs())));
    }
  }

 private:
  // Loops over partial writes. On a non-blocking fd that is full, it waits up to 1 s for room and
  // then gives up the rest. Any other error, or a write of 0, drops the remaining bytes without
  // notice.
  void WriteAll(const unsigned char* p, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w > 0) {
        p += w;
        n -= static_cast<std::size_t>(w);
      } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
        // Nobody reads the other end: wait a while, then give the bytes up.
        pollfd pfd{fd_, POLLOUT, 0};
        if (poll(&pfd, 1, 1000) <= 0) return;
      } else {
        return;
      }
    }
  }
  int fd_;
  long baud_;
};

class ControlChannel {
 public:
  bool Open(const std::string& path) {
    struct stat sb {};
    // Creates the FIFO with mode 0600 when the path does not exist. An existing path that is not a
    // FIFO fails with EINVAL, so the caller's strerror message explains it.
    if (stat(path.c_str(), &sb) != 0) {
      if (mkfifo(path.c_str(), 0600) != 0) return false;
    } else if (!S_ISFIFO(sb.st_mode)) {
      errno = EINVAL;
      return false;
    }
    // Opened for writing too, so that a writer closing it never gives EOF.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return fd_ >= 0;
  }
  int fd() const { return fd_; }

  // Reads whatever is waiting and applies every complete line.
  void Drain(simulator::Faults& faults, simulator::Conditions& cond) {
    if (fd_ < 0) return;
    char buf[512];
    ssize_t n;
    // Reads until nothing is left. An unfinished line stays in reader_ and is completed by a later
    // call.
    while ((n = read(fd_, buf, sizeof buf)) > 0) {
      for (const std::string& line : reader_.Feed(buf, static_cast<std::size_t>(n))) {
        if (simulator::ApplyControl(line, faults, cond))
          std::fprintf(stderr, "fiscal-printer-sim: control: %s\n", line.c_str());
        else
          std::fprintf(stderr, "fiscal-printer-sim: unknown control command: %s\n", line.c_str());
      }
    }
  }

 private:
  int fd_ = -1;
  simulator::ControlLineReader reader_;
};

// The printer's end of the line: a serial device, a pseudo-terminal (its other
// end held open), or a listening socket whose one client is the line.
struct Endpoints {
  // The fd the session reads and writes. With TCP it is −1 until a client connects.
  int line = -1;
  // The other end of the pseudo-terminal, kept open by the simulator itself.
  int slave = -1;
  int listen = -1;
};

bool OpenPty(const Options& opt, Endpoints& ends) {
  // The master side, which the simulator uses as the line. The program under test opens the slave
  // by its name or through the link.
  ends.line = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[256] = {};
  if (ends.line < 0 || grantpt(ends.line) != 0 || unlockpt(ends.line) != 0 ||
      ptsname_r(ends.line, name, sizeof name) != 0) {
    std::fprintf(stderr, "fiscal-printer-sim: cannot create a pseudo-terminal: %s\n",
                 std::strerror(errno));
    return false;
  }
  // Held open so the line stays up while clients come and go; raw so
  // that no byte is taken as a control character.
  ends.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (ends.slave >= 0) MakeRaw(ends.slave, opt.baud);
  // Non-blocking so that a read after poll never stalls the loop.
  fcntl(ends.line, F_SETFL, fcntl(ends.line, F_GETFL) | O_NONBLOCK);
  if (!opt.ptyLink.empty()) {
    struct stat sb {};
    // lstat looks at the link itself. Only an existing symlink is replaced; a real file at that
    // path is refused.
    if (lstat(opt.ptyLink.c_str(), &sb) == 0) {
      if (!S_ISLNK(sb.st_mode)) {
        std::fprintf(stderr, "fiscal-printer-sim: %s exists and is not a link\n",
                     opt.ptyLink.c_str());
        return false;
      }
      unlink(opt.ptyLink.c_str());
    }
    if (symlink(name, opt.ptyLink.c_str()) != 0) {
      std::fprintf(stderr, "fiscal-printer-sim: cannot link %s: %s\n", opt.ptyLink.c_str(),
                   std::strerror(errno));
      return false;
    }
  }
  // Announced on stdout and flushed at once, so a parent reading the pipe learns the device name
  // before sending anything.
  std::printf("PTY %s\n", name);
  std::fflush(stdout);
  return true;
}

bool OpenLine(const Options& opt, Endpoints& ends) {
  if (!opt.tcpListen.empty()) {
    // One client at a time, as on a printer's network port; a new one replaces it.
    ends.listen = ListenTcp(opt.tcpListen);
    if (ends.listen < 0) return false;
    std::printf("TCP %s\n", BoundAddress(ends.listen).c_str());
    std::fflush(stdout);
    return true;
  }
  if (!opt.device.empty()) {
    ends.line = open(opt.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (ends.line < 0) {
      std::fprintf(stderr, "fiscal-printer-sim: cannot open %s: %s\n", opt.device.c_str(),
                   std::strerror(errno));
      return false;
    }
    // Raw mode and speed are set only on terminals; any other device is used as it is.
    if (isatty(ends.line)) MakeRaw(ends.line, opt.baud);
    return true;
  }
  return OpenPty(opt, ends);
}

// sa_flags is zero, so there is no SA_RESTART and a signal interrupts poll with EINTR. SIGPIPE is
// ignored so that writing to a closed TCP client returns an error in WriteAll instead of ending
// the process.
bool CatchStopSignals() {
  if (pipe(gSignalPipe) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return true;
}

// Moves bytes between the line and the session, and control lines to the faults,
// until a stop signal.
void Pump(Endpoints& ends, Line& line, ControlChannel& control, simulator::Session& session,
          simulator::Faults& faults, simulator::Printer& printer) {
  // ForgetFrame drops any half-received frame, so bytes from the old client are never joined with
  // bytes from the new one.
  auto dropClient = [&] {
    close(ends.line);
    ends.line = -1;
    line.SetFd(-1);
    session.ForgetFrame();
  };

  while (!gStop) {
    // Entries whose fd is −1 (no control FIFO, no listener, or no client) are ignored by poll.
    pollfd fds[4] = {{ends.line, POLLIN, 0},
                     {gSignalPipe[0], POLLIN, 0},
                     {control.fd(), POLLIN, 0},
                     {ends.listen, POLLIN, 0}};
    // While a frame is only partly received, poll waits at most kFrameSilenceMs. A timeout then
    // abandons that frame. Otherwise poll waits without limit.
    int r = poll(fds, 4, session.InFrame() ? simulator::Session::kFrameSilenceMs : -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (gStop) break;
    if (r == 0) {
      session.AbandonFrame();
      continue;
    }
    // Control lines that arrive in the same wake-up are applied before any line bytes are read, so
    // their faults already hold for those frames.
    if (control.fd() >= 0 && (fds[2].revents & POLLIN)) control.Drain(faults, printer.conditions());
    if (ends.listen >= 0 && (fds[3].revents & POLLIN)) {
      const int client = accept4(ends.listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client >= 0) {
        if (ends.line >= 0) dropClient();
        const int on = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ends.line = client;
        line.SetFd(client);
      }
      // fds[0] may refer to the client just closed, so this round's line events are skipped and
      // poll is called again.
      continue;
    }
    if (ends.line >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      unsigned char buf[512];
      ssize_t n = read(ends.line, buf, sizeof buf);
      // End of file, or a read error other than EAGAIN or EINTR. With EAGAIN or EINTR, n is
      // negative and the loop below feeds nothing.
      const bool closed = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
      if (closed && ends.listen >= 0) {
        dropClient();  // the client closed its connection
        continue;
      }
      if (closed) {
        // No client on a real line: wait rather than spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      // Bytes are fed one at a time. A stop signal that arrives during a long reply ends feeding
      // part way through the buffer.
      for (ssize_t i = 0; i < n && !gStop; ++i) session.Receive(buf[i]);
    }
  }
}

}  // namespace

// Exits with 2 on bad options, 1 when setup fails, and 0 after a stop signal.
int main(int argc, char** argv) {
  Options opt;
  if (!ParseOptions(argc, argv, opt)) return 2;

  // The journal is appended to. By default it shares stdout with the PTY or TCP announcement line.
  std::FILE* journal = stdout;
  if (!opt.journal.empty()) {
    journal = std::fopen(opt.journal.c_str(), "a");
    if (!journal) {
      std::fprintf(stderr, "fiscal-printer-sim: cannot open journal %s: %s\n", opt.journal.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }

  // The control FIFO exists before the line is announced, so that whoever waits
  // for the announcement can give orders at once.
  ControlChannel control;
  if (!opt.control.empty() && !control.Open(opt.control)) {
    std::fprintf(stderr, "fiscal-printer-sim: cannot open control FIFO %s: %s\n",
                 opt.control.c_str(), std::strerror(errno));
    return 1;
  }

  Endpoints ends;
  if (!OpenLine(opt, ends)) return 1;
  if (!CatchStopSignals()) return 1;

  // Each journal line is flushed at once, so a reader sees receipts while they are being printed.
  simulator::Printer printer(opt.cfg, [journal](const std::string& l) {
    std::fputs(l.c_str(), journal);
    std::fputc('\n', journal);
    std::fflush(journal);
  });
  simulator::Faults faults;
  Line line(ends.line, opt.baud);
  simulator::Session session(printer, faults, line, NowMs);
  // Drains the control FIFO just before each answer, so control lines that came in since the last
  // poll already apply to that answer.
  session.BeforeAnswer([&] { control.Drain(faults, printer.conditions()); });
  Pump(ends, line, control, session, faults, printer);

  // The link is removed only on a normal stop; a failed setup returns earlier and leaves it in
  // place.
  if (!opt.ptyLink.empty()) unlink(opt.ptyLink.c_str());
  if (ends.slave >= 0) close(ends.slave);
  if (ends.line >= 0) close(ends.line);
  if (ends.listen >= 0) close(ends.listen);
  if (journal != stdout) std::fclose(journal);
  return 0;
}
