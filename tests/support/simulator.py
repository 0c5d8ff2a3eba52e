"""The printer simulator (fiscal-printer-sim) as a child process of a Python test:
one launcher for the native end-to-end tests, the tests under Wine and the
benchmarks.

A simulator runs on a pseudo-terminal (linked at `link_path`) or, with transport
"tcp", on a loopback TCP port. Its files sit in the test's work directory under
the simulator's name: NAME.pty (the link), NAME.journal (what it printed),
NAME.ctl (the control FIFO, when asked for), NAME.out and NAME.err (its output;
the first line of NAME.out announces the line). Standard library only.
"""

import os
import signal
import subprocess

from polling import HarnessError, wait_until

START_TIMEOUT = 30.0
CONTROL_ACK = "fiscal-printer-sim: control: "
RECEIPT_END = "=" * 42  # the journal's line under every receipt
FISCAL_FOOTER = "ФИСКАЛЕН БОН"  # printed on fiscal receipts only


def program_from_environment():
    """The simulator program named by TALLERIN_SIM (set by CTest and by make demo)."""
    p = os.environ.get("TALLERIN_SIM", "")
    if not p or not os.access(p, os.X_OK):
        raise HarnessError("TALLERIN_SIM does not name the simulator program: %r" % p)
    return p


class Simulator:
    """One running fiscal-printer-sim.

    transport: "pty" (a pseudo-terminal; `pty` is its slave device, `link_path` the
               link to it) or "tcp" (`listen` is HOST:PORT, port 0 for any free one;
               `address` is where it listens).
    control:   False (no control FIFO), True (NAME.ctl) or the FIFO's path.
    state:     path of the state file (day totals, receipt counters), or None.
    serial, fm_serial, tax_number, text_table: the printer's identity and letter
               table; None leaves the simulator's own default.
    extra_args: further options, as the simulator takes them.

    `link` is the port name to give a program: the link path or "tcp://ADDRESS"."""

    def __init__(self, program, workdir, name="printer", transport="pty",
                 listen="127.0.0.1:0", control=False, state=None, serial=None,
                 fm_serial=None, tax_number=None, text_table=None, extra_args=()):
        if transport not in ("pty", "tcp"):
            raise HarnessError("no such simulator transport: %r" % transport)
        self.name = name
        self.serial = serial
        self.fm_serial = fm_serial
        self.tax_number = tax_number
        self.link_path = os.path.join(workdir, name + ".pty")
        self.journal = os.path.join(workdir, name + ".journal")
        if control is True:
            control = os.path.join(workdir, name + ".ctl")
        self.control_path = control or None
        self.state_path = state
        self.stdout_path = os.path.join(workdir, name + ".out")
        self.stderr_path = os.path.join(workdir, name + ".err")
        self.pty = None
        self.address = None
        self.link = None
        args = [program]
        args += ["--tcp-listen", listen] if transport == "tcp" else ["--pty-link", self.link_path]
        args += ["--journal", self.journal]
        for option, value in (("--control", self.control_path), ("--state", state),
                              ("--serial", serial), ("--fm-serial", fm_serial),
                              ("--tax-number", tax_number), ("--text-table", text_table)):
            if value is not None:
                args += [option, value]
        args += list(extra_args)
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(args, stdout=out, stderr=err,
                                            stdin=subprocess.DEVNULL)
        try:
            kind, where = wait_until("the first line of simulator " + name,
                                     self._announcement, START_TIMEOUT)
            if kind != transport.upper():
                raise HarnessError("simulator %s announced %s %s" % (name, kind, where))
            if transport == "tcp":
                self.address = where
                self.link = "tcp://" + where
            else:
                self.pty = where
                self.link = self.link_path
            # The simulator opens its journal and its control FIFO before it
            # announces its line.
            for path in (self.journal, self.control_path):
                if path is not None and not os.path.exists(path):
                    raise HarnessError("simulator %s has no %s" % (name, path))
        except BaseException:
            self.stop()
            raise

    def _announcement(self):
        """("PTY", slave path) or ("TCP", address) once the first line is out."""
        if self.process.poll() is not None:
            raise HarnessError("simulator %s ended with %s: %s" % (
                self.name, self.process.returncode, self.stderr_text()))
        with open(self.stdout_path, "rb") as f:
            first = f.readline().decode()
        if first.endswith("\n") and first[:4] in ("PTY ", "TCP "):
            return first[:3], first[4:].strip()
        return None

    # -- output and journal ---------------------------------------------------------

    def stderr_text(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", errors="replace")
        except OSError:
            return ""

    def journal_text(self):
        """Everything printed so far (UTF-8); "" when there is no journal file."""
        try:
            with open(self.journal, "rb") as f:
                return f.read().decode("utf-8")
        except FileNotFoundError:
            return ""

    def journal_size(self):
        try:
            return os.path.getsize(self.journal)
        except FileNotFoundError:
            return 0

    def journal_since(self, offset):
        """What was printed after byte `offset` (a former journal_size())."""
        return self.journal_text().encode("utf-8")[offset:].decode("utf-8")

    def fiscal_receipts(self):
        """The fiscal receipts printed so far, each as its part of the journal."""
        return [r for r in self.journal_text().split(RECEIPT_END) if FISCAL_FOOTER in r]

    def wait_journal(self, needle, timeout=30, since=0):
        """Waits until the journal (from byte `since`) holds `needle`; returns that part."""
        def check():
            part = self.journal_since(since)
            return part if needle in part else None
        return wait_until("%r in the journal of %s" % (needle, self.name), check, timeout)

    def state_values(self):
        """{key: value} of the state file (KEY=VALUE lines)."""
        values = {}
        with open(self.state_path) as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                values[key] = value
        return values

    # -- control --------------------------------------------------------------------

    def control(self, line, timeout=30):
        """Sends one control line ("off", "paper out", "nak 3 0x31" ...) and waits
        until the simulator has taken it (its line "fiscal-printer-sim: control:
        LINE" on its standard error)."""
        if self.control_path is None:
            raise HarnessError("simulator %s runs without a control FIFO" % self.name)

        def open_fifo():
            try:
                return os.open(self.control_path, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                return None
        ack = CONTROL_ACK + line + "\n"
        before = self.stderr_text().count(ack)
        fd = wait_until("a reader on " + self.control_path, open_fifo, timeout)
        try:
            os.write(fd, (line + "\n").encode())
        finally:
            os.close(fd)
        wait_until("the simulator to take %r" % line,
                   lambda: self.stderr_text().count(ack) > before, timeout)

    # -- end ------------------------------------------------------------------------

    def running(self):
        return self.process.poll() is None

    def kill(self):
        """Ends it at once, as a printer that loses its power: its connections drop."""
        self.process.kill()
        self.stop()

    def stop(self):
        """Ends it with SIGTERM (SIGKILL after 15 s) and reaps it."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
