"""The printer simulator as a child process of an end-to-end test, and the test
modules' common entry point."""
import argparse
import os
import signal
import subprocess
import sys
import unittest


class Simulator:
    """fiscal-printer-sim on a pseudo-terminal linked at `workdir`/printer."""

    def __init__(self, program, workdir, *options):
        self.link = os.path.join(workdir, "printer")
        self.journal = os.path.join(workdir, "journal.txt")
        self.process = subprocess.Popen(
            [program, "--pty-link", self.link, "--journal", self.journal] + list(options),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = self.process.stdout.readline().decode()
        if not first.startswith("PTY "):
            self.stop()
            raise RuntimeError("the simulator did not start: " + first)

    def journal_text(self):
        with open(self.journal, encoding="utf-8") as f:
            return f.read()

    def stop(self):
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
