#!/usr/bin/env python3
"""tallerin-cmd against the printer simulator over a pseudo-terminal: the status
query, a receipt sent as command texts, and --close-all on receipts left open."""
import os
import subprocess
import tempfile
import unittest

from simulator_process import Simulator, run_tests

ARGS = None


class SimulatorCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.sim = Simulator(ARGS.simulator, self.dir.name)
        self.link = self.sim.link

    def tearDown(self):
        self.sim.stop()
        self.dir.cleanup()

    def cmd(self, *args):
        run = subprocess.run([ARGS.cmd, "--port", self.link] + list(args), capture_output=True, timeout=60)
        return run.returncode, run.stdout.decode("utf-8"), run.stderr.decode("utf-8")

    def journal_text(self):
        return self.sim.journal_text()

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


if __name__ == "__main__":
    run_tests("--cmd")
