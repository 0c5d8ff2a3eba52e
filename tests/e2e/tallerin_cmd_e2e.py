#!/usr/bin/env python3
"""tallerin-cmd against the printer simulator over a pseudo-terminal: the status
query, a receipt sent as command texts, and --close-all on receipts left open."""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import unittest

ARGS = None


class SimulatorCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.link = os.path.join(self.dir.name, "printer")
        self.journal = os.path.join(self.dir.name, "journal.txt")
        self.sim = subprocess.Popen([ARGS.simulator, "--pty-link", self.link, "--journal", self.journal],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertTrue(self.sim.stdout.readline().startswith(b"PTY "))

    def tearDown(self):
        self.sim.send_signal(signal.SIGTERM)
        try:
            self.sim.wait(10)
        except subprocess.TimeoutExpired:
            self.sim.kill()
            self.sim.wait()
        self.sim.stdout.close()
        self.sim.stderr.close()
        self.dir.cleanup()

    def cmd(self, *args):
        run = subprocess.run([ARGS.cmd, "--port", self.link] + list(args), capture_output=True, timeout=60)
        return run.returncode, run.stdout.decode("utf-8"), run.stderr.decode("utf-8")

    def journal_text(self):
        with open(self.journal, encoding="utf-8") as f:
            return f.read()

    def is_open(self):
        """Status byte 2 of a fresh status query, as tallerin-cmd prints it."""
        code, out, err = self.cmd("--status", "status X")
        self.assertEqual(code, 0, err)
        return int(out.splitlines()[1].split()[2], 16)

    def test_idle_status(self):
        code, out, err = self.cmd("--status", "status")
        self.assertEqual(code, 0, err)
        self.assertEqual(out.splitlines()[1], "80 80 80 80 80 80")

    def test_receipt_as_command_texts(self):
        code, out, err = self.cmd("OpenFiscalReceipt 1,40729,1", "RegisterItem Кисело мляко\tБ1.85*3",
                                  "FiscalText Приятен ден!", "Total \tP10.00", "CloseFiscalReceipt")
        self.assertEqual(code, 0, err)
        journal = self.journal_text()
        self.assertRegex(journal, r"Кисело мляко\s+5\.55 Б")
        self.assertIn("Приятен ден!", journal)
        self.assertIn("4.45", journal, "the change is printed")
        self.assertEqual(self.is_open() & 0x28, 0)

    def test_refused_command_stops_with_the_printers_message(self):
        code, out, err = self.cmd("OpenFiscalReceipt 1,40729,1", "CloseFiscalReceipt", "status")
        self.assertEqual(code, 1)
        self.assertIn("Командата не може да се изпълни в текущия фискален режим!", err)
        self.assertEqual(len(out.splitlines()), 1, "the status after the failure was not sent")

    def test_close_all_on_an_open_fiscal_receipt_voids_it(self):
        code, _, err = self.cmd("OpenFiscalReceipt 1,40729,1", "RegisterItem Хляб\tБ1.20*2")
        self.assertEqual(code, 0, err)
        self.assertEqual(self.is_open() & 0x08, 0x08)
        code, _, err = self.cmd("--close-all")
        self.assertEqual(code, 0, err)
        self.assertEqual(self.is_open() & 0x28, 0)
        self.assertIn("Сторниране категория Б", self.journal_text())

    def test_close_all_on_an_open_non_fiscal_receipt(self):
        code, _, err = self.cmd("OpenNonFiscalReceipt", "NonfiscalText Служебна бележка")
        self.assertEqual(code, 0, err)
        self.assertEqual(self.is_open() & 0x20, 0x20)
        code, _, err = self.cmd("--close-all")
        self.assertEqual(code, 0, err)
        self.assertEqual(self.is_open() & 0x28, 0)
        self.assertIn("Служебна бележка", self.journal_text())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--cmd", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
