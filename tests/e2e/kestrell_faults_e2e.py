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
from bridge_rig import BridgeRig  # noqa: E402
from runner import run_tests  # noqa: E402
from simulator import FISCAL_FOOTER  # noqa: E402

ARGS = None


class Rig(BridgeRig):
    """The shared rig, on the simulator's code page 1251 table, with a pause after each
    receipt line so that a kill can land inside a receipt. `files` holds each file's
    item texts and total in hundredths."""

    def __init__(self, workdir, line_pause_ms=150):
        super().__init__(ARGS.simulator, ARGS.cli, workdir,
                         {"VremeZaProverkaMS": 20, "sleep": line_pause_ms}, text_table="cp1251")

    # --- the printer --------------------------------------------------------------
    def order(self, command):
        """One line on the simulator's control channel, taken by the simulator when this returns."""
        self.simulator.control(command)

    def journal(self):
        return self.simulator.journal_text()

    def count(self, text):
        return self.journal().count(text)

    # --- the sales files ----------------------------------------------------------
    def add_file(self, number):
        name = "bon%04d.txt" % number
        first = "Стока %02d-1" % number
        second = "Стока %02d-2" % number
        price = 100 + number  # hundredths
        self.drop(name, ["S,1,a,b,__;%s;%d.%02d;1;" % (first, price // 100, price % 100),
                         "P,1,a,b,__;Файл %s;" % name,
                         "S,1,a,b,__;%s;0.50;2;" % second,
                         "T,1,a,b,__;1;50.00;"], ([first, second], price + 100))
        return name

    # --- the verdict --------------------------------------------------------------
    def judge(self, test):
        journal = self.journal()
        receipts = self.simulator.fiscal_receipts()
        for name, (items, _) in sorted(self.files.items()):
            mine = [r for r in receipts if items[0] in r]
            test.assertEqual(len(mine), 1, "%s has %d fiscal receipts:\n%s" % (name, len(mine), "\n".join(mine)))
            for item in items:
                test.assertIn(item, mine[0], name)
            test.assertIn("Файл " + name, mine[0], "the text line of " + name)
            with open(os.path.join(self.watched, "obraboteni", name), "rb") as f:
                written = f.read().decode("cp1251").split("\r\n")[:-1]
            test.assertEqual(len(written), 4, name)
            for line in written:
                test.assertEqual(line.split(";")[0][-2:], "OK", "%s: %s" % (name, line))
        test.assertEqual(len(receipts), len(self.files), "fiscal receipts in the journal")
        test.assertNotIn("СТОРНО", journal, "a receipt was voided")
        state = self.simulator.state_values()
        groups = [int(x) for x in state["day_groups"].split(",")]
        test.assertEqual(groups[1], sum(total for _, total in self.files.values()), "day total of group Б")
        test.assertEqual(int(state["day_voids"]), 0)
        test.assertEqual(int(state["day_receipts"]), len(self.files))
        test.assertIsNone(self.bridge.poll(), "the bridge ended itself:\n" + self.bridge_log()[-2000:])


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
        deadline = time.monotonic() + 240
        while not rig.all_moved() and time.monotonic() < deadline:
            rig.start()
            time.sleep(chance.uniform(0.05, 0.9))
            rig.kill()
        rig.start()
        rig.wait_for(rig.all_moved, 120, "every file printed")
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
                seen = rig.count(marker(number))
                name = rig.add_file(number)
                rig.wait_for(lambda: rig.count(marker(number)) > seen, 30, moment)
                rig.kill()
                rig.start()
                rig.wait_for(lambda: rig.moved(name), 30, name + " finished after the kill " + moment)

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
