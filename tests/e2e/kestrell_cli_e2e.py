#!/usr/bin/env python3
"""kestrell-cli against the printer simulator over a pseudo-terminal: a sales file
becomes one receipt in the simulator's journal, with the Cyrillic right in both of
the simulator's letter tables, and the file is marked and moved."""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None


class Simulator:
    def __init__(self, workdir, text_table):
        self.link = os.path.join(workdir, "printer")
        self.journal = os.path.join(workdir, "journal.txt")
        self.process = subprocess.Popen(
            [ARGS.simulator, "--pty-link", self.link, "--journal", self.journal,
             "--text-table", text_table, "--serial", "DT000777", "--fm-serial", "FM000777",
             "--tax-number", "204512345"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = self.process.stdout.readline().decode()
        if not first.startswith("PTY "):
            raise RuntimeError("simulator did not start: " + first)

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


SALES_FILE = (
    "S,1,a,b,__;Хляб Добруджа;1.20;2;\r\n"
    "P,1,a,b,__;Благодарим Ви!;\r\n"
    "T,1,a,b,__;1;5.00;\r\n"
)


class KestrellCliAgainstSimulator(unittest.TestCase):
    def run_sale(self, text_table):
        with tempfile.TemporaryDirectory() as workdir:
            watched = os.path.join(workdir, "bon")
            os.mkdir(watched)
            ini = os.path.join(workdir, "Fisk.ini")
            with open(ini, "wb") as f:
                f.write(("[FiscPrint]\r\ndirectory=%s\r\nfilemaska=bon\r\nVremeZaProverkaMS=50\r\n"
                         "ShowDOSText=0\r\n" % watched).encode("cp1251"))
            sales = os.path.join(watched, "bon0001.txt")
            with open(sales, "wb") as f:
                f.write(SALES_FILE.encode("cp1251"))
            simulator = Simulator(workdir, text_table)
            try:
                run = subprocess.run([ARGS.cli, "--ini", ini, "--port", simulator.link, "--once"],
                                     capture_output=True, timeout=60)
                journal = simulator.journal_text()
            finally:
                simulator.stop()
            self.assertEqual(run.returncode, 0, run.stderr.decode("utf-8", "replace"))
            moved = os.path.join(watched, "obraboteni", "bon0001.txt")
            self.assertFalse(os.path.exists(sales), "the printed file was not moved")
            with open(moved, "rb") as f:
                written = f.read()
            return journal, written, run.stdout.decode("utf-8")

    def check(self, text_table):
        journal, written, out = self.run_sale(text_table)
        self.assertIn("Хляб Добруджа", journal)
        self.assertIn("Благодарим Ви!", journal)
        self.assertRegex(journal, r"Хляб Добруджа\s+2\.40 Б", "the sale in tax group Б")
        self.assertEqual(journal.count("ФИСКАЛЕН БОН"), 1, journal)
        lines = written.split(b"\r\n")
        self.assertEqual(lines[-1], b"", "every line ends with CR LF")
        self.assertEqual(len(lines), 4)
        for line in lines[:3]:
            self.assertEqual(line.split(b";")[0][-2:], b"OK", line)
        # The processed file keeps the shop's own letters, whichever table the printer uses.
        self.assertIn("Хляб Добруджа".encode("cp1251"), written)
        self.assertIn("DT000777", out)

    def test_printer_letter_table(self):
        self.check("printer")

    def test_cp1251_letter_table(self):
        self.check("cp1251")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--simulator", required=True)
    parser.add_argument("--cli", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
