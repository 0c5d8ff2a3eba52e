#!/usr/bin/env python3
"""kestrell-cli against the printer simulator while things fail: the bridge killed
at random and at chosen moments, the line damaged (NAKs, bad checksums) on each
kind of command, the printer off, the paper out, the write-back impossible.

Every case is judged by what the printer recorded: each sales file must have
exactly one complete fiscal receipt in the simulator's journal, no receipt may be
voided, the day's totals must equal the sum of the files, every file must end
marked in obraboteni, and the bridge must still be running."""
import os
import random
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from bridge_rig import BridgeRig, Sale, SalesFile  # noqa: E402
from runner import run_tests  # noqa: E402
from simulator import FISCAL_FOOTER  # noqa: E402

ARGS = None


class Rig(BridgeRig):
    """The rig of these cases: the simulator in code page 1251, a pause after each
    receipt line, and numbered files of two sales and a text line."""

    def __init__(self, workdir, line_pause_ms=150):
        super().__init__(ARGS.cli, ARGS.simulator, workdir, text_table="cp1251",
                         ini={"VremeZaProverkaMS": 20, "sleep": line_pause_ms})

    def add_file(self, number):
        name = "bon%04d.txt" % number
        return self.add(SalesFile(name, [Sale("Стока %02d-1" % number, 100 + number),
                                         "Файл " + name,
                                         Sale("Стока %02d-2" % number, 50, 2)], paid=5000))


class FaultTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.rig = Rig(self.tmp.name)

    def tearDown(self):
        self.rig.stop()
        self.tmp.cleanup()

    def print_file_with(self, number, during, timeout=60):
        """Adds a file with the bridge running, does `during()` once the file's
        receipt has begun, and waits until the file is moved."""
        name = self.rig.add_file(number)
        during(name)
        self.rig.wait_for(lambda: self.rig.moved(name), timeout, name + " printed and moved")
        return name


class Kills(FaultTest):
    def test_kills_at_random_moments_across_twenty_files(self):
        rig = self.rig
        chance = random.Random(int(os.environ.get("KESTRELL_FAULT_SEED", "20261213")))
        for number in range(1, 21):
            rig.add_file(number)
        rig.kill_at_random(chance, 240)
        time.sleep(0.3)
        rig.judge(self)
        self.assertGreater(rig.starts, 10)

    def test_kills_at_named_moments(self):
        rig = self.rig
        rig.start()
        moments = {
            "after the open": lambda n: "ФБ № %06d" % n,
            "mid-sales": lambda n: "Стока %02d-1" % n,
            "after payment": lambda n: "В БРОЙ",
            "after the close": lambda n: FISCAL_FOOTER,
        }
        number = 0
        for moment, marker in moments.items():
            with self.subTest(moment=moment):
                number += 1
                rig.kill_when(marker(number), lambda: rig.add_file(number), moment)

        # During the write-back: the temporary file of the write-back is a FIFO, so
        # the bridge blocks in it until it is killed.
        number += 1
        name = "bon%04d.txt" % number
        fifo = os.path.join(rig.watched, name + ".kestrell-tmp")
        os.mkfifo(fifo)
        seen = rig.count(FISCAL_FOOTER)
        rig.add_file(number)
        rig.wait_for(lambda: rig.count(FISCAL_FOOTER) > seen, 30, "the close")
        time.sleep(0.3)
        self.assertTrue(os.path.exists(os.path.join(rig.watched, name)), "blocked in the write-back")
        rig.kill()
        os.unlink(fifo)
        rig.start()
        rig.wait_for(lambda: rig.moved(name), 30, name + " finished after the kill in the write-back")
        time.sleep(0.3)
        rig.judge(self)


class LineFaults(FaultTest):
    def test_naks_and_bad_checksums_on_each_kind_of_command(self):
        rig = self.rig
        rig.start()
        number = 0
        for fault in ("nak", "badsum"):
            for command, code in (("open", 0x30), ("sale", 0x31), ("total", 0x35), ("close", 0x38)):
                with self.subTest(fault=fault, command=command):
                    number += 1
                    rig.order("%s 3 0x%02X" % (fault, code))
                    self.print_file_with(number, lambda name: None)
        rig.judge(self)
        self.assertNotIn("Грешка в данните", rig.bridge_log())


class PrinterOff(FaultTest):
    def outage(self, number, off, on, seconds):
        rig = self.rig

        def during(name):
            rig.wait_for(lambda: rig.count("Стока %02d-1" % number) > 0, 30, "the first sale")
            rig.order(off)
            time.sleep(seconds)
            self.assertFalse(rig.moved(name), "printed while the printer was away")
            rig.order(on)

        self.print_file_with(number, during)

    def test_printer_off_for_5_and_30_seconds(self):
        self.rig.start()
        self.outage(1, "off", "on", 5)
        self.outage(2, "off", "on", 30)
        self.rig.judge(self)
        # One line when the printer stops answering and one when it is back, per outage.
        self.rig.wait_for(lambda: self.rig.bridge_log().count("printer ready") == 2, 10, "the second notice")
        log = self.rig.bridge_log()
        self.assertEqual(log.count("printer not ready"), 2, log)
        self.assertEqual(log.count("printer ready"), 2, log)

    def test_paper_out_for_0_4_and_10_seconds(self):
        self.rig.start()
        self.outage(1, "paper out", "paper ok", 0.4)
        self.outage(2, "paper out", "paper ok", 10)
        self.rig.judge(self)
        self.assertNotIn("Грешка в данните", self.rig.bridge_log())


class WriteBack(FaultTest):
    def test_failed_write_back_prints_once_and_finishes_later(self):
        rig = self.rig
        rig.start()
        # A directory where the write-back's temporary file must go: every write-back fails.
        # (not empty, so that the bridge's clean-up of its temporary file cannot remove it).
        blocker = os.path.join(rig.watched, "bon0001.txt.kestrell-tmp")
        os.mkdir(blocker)
        open(os.path.join(blocker, "keep"), "w").close()
        rig.add_file(1)
        rig.wait_for(lambda: rig.count(FISCAL_FOOTER) == 1, 30, "the receipt")
        time.sleep(3)  # many passes: none may print the file again
        self.assertEqual(rig.count(FISCAL_FOOTER), 1)
        self.assertFalse(rig.moved("bon0001.txt"))
        rig.add_file(2)  # waits behind the unfinished file
        time.sleep(0.5)
        self.assertEqual(rig.count(FISCAL_FOOTER), 1)
        os.unlink(os.path.join(blocker, "keep"))
        os.rmdir(blocker)
        rig.wait_for(rig.all_moved, 30, "both files")
        rig.judge(self)
        self.assertEqual(rig.bridge_log().count("Cannot create file"), 1, "one message, not one per pass")


if __name__ == "__main__":
    run_tests("--cli")
