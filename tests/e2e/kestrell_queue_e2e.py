#!/usr/bin/env python3
"""The sales-file queue end to end: kestrell-cli on the printer simulator with bad
files before a good one, a decimal comma, a cut total line, a footer the cash
register adds while the receipt prints, UTF-8 files, and a second bridge on the
same directory or the same port. Judged by the simulator's journal and the files."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from bridge_files import drop_file, write_fisk_ini  # noqa: E402
from polling import HarnessError, wait_until  # noqa: E402
from runner import run_tests  # noqa: E402
from simulator import FISCAL_FOOTER, Simulator  # noqa: E402

ARGS = None


class Queue(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.work = self.tmp.name
        self.watched = os.path.join(self.work, "bon")
        os.mkdir(self.watched)
        self.sim = Simulator(ARGS.simulator, self.work, text_table="cp1251")
        self.ini = self.write_ini("Fisk.ini", self.watched)
        self.bridges = []

    def tearDown(self):
        for bridge in self.bridges:
            if bridge.poll() is None:
                bridge.terminate()
                bridge.wait(10)
        self.sim.stop()
        self.tmp.cleanup()

    def write_ini(self, name, directory, pause_ms=0):
        path = os.path.join(self.work, name)
        write_fisk_ini(path, {"directory": directory, "filemaska": "bon", "VremeZaProverkaMS": 100,
                              "sleep": pause_ms})
        return path

    def start(self, ini=None):
        log_path = os.path.join(self.work, "bridge%d.log" % len(self.bridges))
        with open(log_path, "wb") as log:
            bridge = subprocess.Popen([ARGS.cli, "--ini", ini or self.ini, "--port", self.sim.link],
                                      stdout=log, stderr=log)
        bridge.log_path = log_path
        self.bridges.append(bridge)
        return bridge

    def log(self, bridge):
        with open(bridge.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def drop(self, name, data):
        drop_file(data, self.watched, name, os.path.join(self.work, name + ".part"))

    def journal(self):
        return self.sim.journal_text()

    def wait_for(self, condition, what, timeout=30):
        try:
            wait_until(what, condition, timeout, interval=0.02)
        except HarnessError as e:
            self.fail("%s\n%s" % (e, self.journal()[-2000:]))

    def processed(self, name):
        return os.path.join(self.watched, "obraboteni", name)

    def receipts_with(self, text):
        return [r for r in self.sim.fiscal_receipts() if text in r]

    def test_bad_files_never_hold_back_a_good_one(self):
        sale = "S,1,a,b,__;%s;1.20;2;\r\nT,1,a,b,__;1;%s;\r\n"
        self.drop("bon01-empty", b"")
        self.drop("bon02-binary", bytes(range(256)))
        self.drop("bon03-letters", b"X,1,a,b,__;x;\r\nY,1,a,b,__;1;\r\n")
        self.drop("bon04-done", (sale % ("Готов", "2.40")).replace("__", "OK").encode("cp1251"))
        self.drop("bon05-bad-amount", (sale % ("Лош", "2.4x")).encode("cp1251"))
        self.drop("bon06-comma", (sale % ("Запетая", "2,40")).encode("cp1251"))
        cut = (sale % ("Недовършен", "5.15")).encode("cp1251")
        self.drop("bon07-cut", cut[:-5])
        self.drop("bon99-good", (sale % ("Добър", "2.40")).encode("cp1251"))
        bridge = self.start()
        self.wait_for(lambda: os.path.exists(self.processed("bon99-good")), "the good file")
        self.assertTrue(os.path.exists(self.processed("bon06-comma")))
        self.assertEqual(len(self.receipts_with("Запетая")), 1)
        self.assertEqual(len(self.receipts_with("Добър")), 1)
        self.assertTrue(os.path.exists(os.path.join(self.watched, "otkazani", "bon05-bad-amount")))
        for name in ("bon01-empty", "bon02-binary", "bon03-letters", "bon04-done", "bon07-cut"):
            self.assertTrue(os.path.exists(os.path.join(self.watched, name)), name)
        for never in ("Готов", "Лош", "Недовършен"):
            self.assertNotIn(never, self.journal())
        # The cut line completed: now it prints.
        with open(os.path.join(self.watched, "bon07-cut"), "ab") as f:
            f.write(cut[-5:])
        self.wait_for(lambda: os.path.exists(self.processed("bon07-cut")), "the completed file")
        self.assertIn("5.15", self.receipts_with("Недовършен")[0])
        time.sleep(0.5)
        log = self.log(bridge)
        # Files that may still be written are passed over in silence; one put back
        # after printing is said once.
        for name in ("bon01-empty", "bon02-binary", "bon03-letters", "bon07-cut"):
            self.assertEqual(log.count(name), 0, "a message about %s:\n%s" % (name, log))
        self.assertEqual(log.count("bon04-done"), 1, log)
        self.assertIn("bon05-bad-amount", log)
        self.assertIn("2.4x", log)
        self.assertEqual(self.journal().count(FISCAL_FOOTER), 3)
        self.assertIsNone(bridge.poll())

    def test_footer_added_while_the_receipt_prints_is_kept(self):
        self.write_ini("Fisk.ini", self.watched, pause_ms=400)
        self.start()
        self.drop("bon1", "S,1,a,b,__;Хляб;1.20;2;\r\nT,1,a,b,__;1;2.40;\r\n".encode("cp1251"))
        self.wait_for(lambda: "Хляб" in self.journal(), "the sale")
        with open(os.path.join(self.watched, "bon1"), "ab") as f:
            f.write("P,1,a,b,__;Лека нощ;\r\n".encode("cp1251"))
        self.wait_for(lambda: os.path.exists(self.processed("bon1")), "the file moved")
        with open(self.processed("bon1"), "rb") as f:
            lines = f.read().decode("cp1251").split("\r\n")
        self.assertEqual(lines, ["S,1,a,b,OK;Хляб;1.20;2;", "T,1,a,b,OK;1;2.40;", "P,1,a,b,__;Лека нощ;", ""])

    def test_utf8_files_with_and_without_a_byte_order_mark(self):
        self.start()
        for name, mark in (("bon1-bom", b"\xef\xbb\xbf"), ("bon2-plain", b"")):
            data = mark + "S,1,a,b,__;Кисело мляко;0.90;1;\r\nT,1,a,b,__;1;0.90;\r\n".encode("utf-8")
            self.drop(name, data)
            self.wait_for(lambda: os.path.exists(self.processed(name)), name)
            with open(self.processed(name), "rb") as f:
                self.assertEqual(f.read(), data.replace(b"__", b"OK"), "the file keeps its bytes, only marked")
        self.assertEqual(len(self.receipts_with("Кисело мляко")), 2)

    def test_a_second_bridge_is_refused_while_the_first_prints(self):
        first = self.start()
        self.drop("bon1", "S,1,a,b,__;Хляб;1.20;2;\r\nT,1,a,b,__;1;2.40;\r\n".encode("cp1251"))
        self.wait_for(lambda: os.path.exists(self.processed("bon1")), "the first bridge printing")
        # The same directory.
        second = subprocess.run([ARGS.cli, "--ini", self.ini, "--port", self.sim.link],
                                capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 3, second.stderr.decode("utf-8", "replace"))
        self.assertIn("Друго копие на Brenvik", second.stderr.decode("utf-8"))
        # Another directory, the same printer line.
        other = os.path.join(self.work, "other")
        os.mkdir(other)
        third = subprocess.run([ARGS.cli, "--ini", self.write_ini("Other.ini", other), "--port", self.sim.link],
                               capture_output=True, timeout=30)
        self.assertEqual(third.returncode, 1)
        self.assertIn("busy", third.stderr.decode("utf-8"))
        self.assertIsNone(first.poll())
        # The first one goes on printing.
        self.drop("bon2", "S,1,a,b,__;Мляко;0.90;1;\r\nT,1,a,b,__;1;0.90;\r\n".encode("cp1251"))
        self.wait_for(lambda: os.path.exists(self.processed("bon2")), "the next file")
        self.assertEqual(self.journal().count(FISCAL_FOOTER), 2)


if __name__ == "__main__":
    run_tests("--cli")
