"""The printer simulator as a child process of an end-to-end test, and the test
modules' common entry point."""
import argparse
import os
import signal
import subprocess
import sys
import unittest


class Simulator:
    """fiscal-printer-sim on a pseudo-terminal linked at `workdir`/printer, or with
    transport "tcp" on a loopback TCP port (`listen`: "127.0.0.1:PORT", any free
    port by default); `link` is the port name to give the programs."""

    def __init__(self, program, workdir, *options, transport="pty", listen="127.0.0.1:0"):
        self.journal = os.path.join(workdir, "journal.txt")
        if transport == "tcp":
            where = ["--tcp-listen", listen]
        else:
            self.link = os.path.join(workdir, "printer")
            where = ["--pty-link", self.link]
        self.process = subprocess.Popen(
            [program] + where + ["--journal", self.journal] + list(options),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = self.process.stdout.readline().decode()
        if transport == "tcp" and first.startswith("TCP "):
            self.address = first.split()[1]
            self.link = "tcp://" + self.address
        elif not first.startswith("PTY "):
            self.stop()
            raise RuntimeError("the simulator did not start: " + first)

    def journal_text(self):
        with open(self.journal, encoding="utf-8") as f:
            return f.read()

    def kill(self):
        """Ends it at once, as a printer that loses its power: its connections drop."""
        self.process.kill()
        self.stop()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()


def run_tests(*required_options):
    """Parses --simulator and the given program options, then runs the module's
    tests; returns the parsed options."""
    parser = argparse.ArgumentParser()
    for name in ("--simulator",) + required_options:
        parser.add_argument(name, required=True)
    options, rest = parser.parse_known_args()
    sys.modules["__main__"].ARGS = options
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)
