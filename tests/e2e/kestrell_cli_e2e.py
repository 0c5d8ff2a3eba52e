#!/usr/bin/env python3
"""kestrell-cli against the printer simulator over a pseudo-terminal and over TCP: a
sales file becomes one receipt in the simulator's journal, with the Cyrillic right
in both of the simulator's letter tables, and the file is marked and moved; its
wire trace; a printer on the network that refuses the connection."""
import os
import re
import socket
import sys
import time
import subprocess
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from bridge_files import write_fisk_ini  # noqa: E402
from runner import run_tests  # noqa: E402
from simulator import Simulator  # noqa: E402

ARGS = None


SALES_FILE = (
    "S,1,a,b,__;Хляб Добруджа;1.20;2;\r\n"
    "P,1,a,b,__;Благодарим Ви!;\r\n"
    "T,1,a,b,__;1;5.00;\r\n"
)


class KestrellCliAgainstSimulator(unittest.TestCase):
    def run_sale(self, text_table, transport="pty", trace=None):
        with tempfile.TemporaryDirectory() as workdir:
            watched = os.path.join(workdir, "bon")
            os.mkdir(watched)
            ini = os.path.join(workdir, "Fisk.ini")
            write_fisk_ini(ini, {"directory": watched, "filemaska": "bon", "VremeZaProverkaMS": 50,
                                 "ShowDOSText": 0})
            sales = os.path.join(watched, "bon0001.txt")
            with open(sales, "wb") as f:
                f.write(SALES_FILE.encode("cp1251"))
            simulator = Simulator(ARGS.simulator, workdir, transport=transport, text_table=text_table,
                                  serial="DT000777", fm_serial="FM000777", tax_number="204512345")
            try:
                run = subprocess.run([ARGS.cli, "--ini", ini, "--port", simulator.link, "--once"] +
                                     (["--trace", trace] if trace else []), capture_output=True, timeout=60)
                journal = simulator.journal_text()
            finally:
                simulator.stop()
            self.assertEqual(run.returncode, 0, run.stderr.decode("utf-8", "replace"))
            moved = os.path.join(watched, "obraboteni", "bon0001.txt")
            self.assertFalse(os.path.exists(sales), "the printed file was not moved")
            with open(moved, "rb") as f:
                written = f.read()
            return journal, written, run.stdout.decode("utf-8")

    def check(self, text_table, transport="pty", trace=None):
        journal, written, out = self.run_sale(text_table, transport, trace)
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

    def test_missing_settings_file_is_an_error_naming_it(self):
        with tempfile.TemporaryDirectory() as workdir:
            ini = os.path.join(workdir, "магазин", "Fisk.ini")
            run = subprocess.run([ARGS.cli, "--ini", ini, "--port", os.path.join(workdir, "none"),
                                  "--once"], capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 2, run)
        self.assertEqual(run.stderr.decode("utf-8"),
                         "kestrell-cli: error: %s: the settings file does not exist\n" % ini)
        self.assertEqual(run.stdout, b"")

    def test_over_tcp_with_a_wire_trace(self):
        with tempfile.TemporaryDirectory() as tracedir:
            trace = os.path.join(tracedir, "trace.txt")
            self.check("printer", "tcp", trace)
            with open(trace, encoding="utf-8") as f:
                text = f.read()
        requests = re.findall(r" > [0-9A-F ]+ \| cmd 0x(..) seq 0x(..)", text)
        self.assertEqual(len(requests), len(set(requests)), "no request traced twice")
        self.assertEqual(len(re.findall(r" < [0-9A-F ]+ \| cmd", text)), len(requests), "one reply each")
        self.assertEqual([c for c, _ in requests].count("30"), 1, "one fiscal receipt opened")
        self.assertIn('data "1,*****,', text)
        self.assertNotIn("1,40729", text)

    def test_refused_network_printer(self):
        with tempfile.TemporaryDirectory() as workdir:
            ini = os.path.join(workdir, "Fisk.ini")
            write_fisk_ini(ini, {"directory": workdir, "filemaska": "bon"})
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                port = "tcp://127.0.0.1:%d" % s.getsockname()[1]
            start = time.monotonic()
            run = subprocess.run([ARGS.cli, "--ini", ini, "--port", port, "--once"], capture_output=True,
                                 timeout=60)
            elapsed = time.monotonic() - start
        self.assertEqual(run.returncode, 1)
        self.assertIn("Грешка при свързване с касата!", run.stderr.decode("utf-8"))
        self.assertLess(elapsed, 3 * 0.512 + 1.5)


if __name__ == "__main__":
    run_tests("--cli")
