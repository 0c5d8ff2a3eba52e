"""kestrell-cli on the printer simulator with its wire trace on, for the benchmarks
that time the bridge (pickup_bench.py, wire_bench.py): the programs of a build
directory, the trace read back line by line, and the pickup time of a file.

The pickup time is measured from the trace. The bridge stamps each request line
with its wall clock (local time, truncated to the millisecond) right after the
frame is written; the benchmark takes time.time(), the same wall clock, just
before the rename, turns it into local time the same way and truncates it to the
millisecond too. The difference needs no time-zone arithmetic, and the two
truncations make its quantisation error (under 1 ms either way) even on average.
Watching the trace file grow instead would add the watcher's own polling delay,
and a watcher polling fast enough takes a core from the bridge on a small machine;
here the benchmark looks for the line only every 10 ms, and that delay does not
enter the figure. Standard library only."""
import datetime
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from bridge_files import drop_file, write_fisk_ini  # noqa: E402
from polling import wait_until  # noqa: E402
from simulator import Simulator  # noqa: E402

TRACE_LINE = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) (.*?) ([<>!]) (.*)$")
TRACE_COMMAND = re.compile(r"\| cmd 0x([0-9A-Fa-f]{2}) ")
CODE_TABLE = 0x80  # the bridge's last command at its start
CLOSE = 0x38  # the close of a fiscal receipt


def build_directory():
    """The build directory named on the command line, or build/native."""
    return sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "native")


class TraceLine:
    """One line of the wire trace: `at` (local time, a naive datetime), `mark`
    (">" request, "<" reply, "!" event) and `command` (the code, or None)."""

    def __init__(self, text):
        match = TRACE_LINE.match(text)
        if match is None:
            raise ValueError("not a wire trace line: %r" % text)
        stamp, _, self.mark, rest = match.groups()
        self.at = datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S.%f")
        command = TRACE_COMMAND.search(rest) if self.mark != "!" else None
        self.command = int(command.group(1), 16) if command else None
        self.text = text

    @property
    def request(self):
        return self.mark == ">"

    @property
    def reply(self):
        return self.mark == "<"


def milliseconds(later, earlier):
    return (later - earlier).total_seconds() * 1000


def pickup_ms(renamed_at, first_request):
    """From time.time() just before a file's rename to the trace line of the bridge's
    first request for it (see the module's comment)."""
    renamed = datetime.datetime.fromtimestamp(renamed_at)
    renamed = renamed.replace(microsecond=renamed.microsecond // 1000 * 1000)
    return milliseconds(first_request.at, renamed)


class BridgeBench:
    """A simulator (`simulator_args`: its further options), a watched directory and a
    kestrell-cli with --trace (`cli_args`: its further options), started and through
    its start-up when the constructor returns. Use it in a with statement."""

    def __init__(self, build, work, simulator_args=(), cli_args=(), poll_ms=1000):
        programs = os.path.join(build, "tools", "fiscal_printer_sim", "fiscal-printer-sim")
        cli = os.path.join(build, "bridge", "cli", "kestrell-cli")
        self.work = work
        self.watched = os.path.join(work, "bon")
        os.mkdir(self.watched)
        self.trace = os.path.join(work, "wire.trace")
        self.simulator = Simulator(programs, work, extra_args=simulator_args)
        ini = os.path.join(work, "Fisk.ini")
        write_fisk_ini(ini, {"directory": self.watched, "filemaska": "bon", "VremeZaProverkaMS": poll_ms})
        self.cli = subprocess.Popen([cli, "--ini", ini, "--port", self.simulator.link, "--trace", self.trace] +
                                    list(cli_args), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until("kestrell-cli through its start-up", lambda: any(
            line.reply and line.command == CODE_TABLE for line in self.lines()), 30)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cli.terminate()
        self.cli.wait(10)
        self.simulator.stop()

    def trace_size(self):
        try:
            return os.path.getsize(self.trace)
        except FileNotFoundError:
            return 0

    def lines(self, offset=0):
        """The trace's whole lines from byte `offset` on."""
        try:
            with open(self.trace, "rb") as f:
                f.seek(offset)
                data = f.read()
        except FileNotFoundError:
            return []
        whole = data[:data.rfind(b"\n") + 1].decode("utf-8", errors="replace")
        return [TraceLine(text) for text in whole.splitlines()]

    def drop(self, name, data):
        """Renames a sales file in (written beside the directory first); returns the
        time just before the rename and the trace's size then."""
        offset = self.trace_size()
        return drop_file(data, self.watched, name, os.path.join(self.work, name)), offset

    def first_request(self, offset, timeout=10):
        """The first request line after byte `offset`, once it is there."""
        return wait_until("a request in the wire trace", lambda: next(
            (line for line in self.lines(offset) if line.request), None), timeout, interval=0.01)

    def pickup(self, name, data):
        """Renames a sales file in; returns its pickup time in ms and the trace offset
        of its rename."""
        renamed_at, offset = self.drop(name, data)
        return pickup_ms(renamed_at, self.first_request(offset)), offset

    def wait_processed(self, name, timeout=60):
        path = os.path.join(self.watched, "obraboteni", name)
        wait_until(name + " in obraboteni", lambda: os.path.exists(path), timeout, interval=0.005)
