#!/usr/bin/env python3
"""kestrell-cli against the printer simulator with unique sale numbers (UNP) and a
reversal: a day of sales with the refund of one of them, and the bridge killed in the
middle of receipts.

Judged by what the printer recorded: the "УНП:" lines of its journal (the printer's
serial, one gapless sequence of sale numbers, none twice), the reversal receipt
("СТОРНО БОН") naming the sale it takes back, and its state file (the day's sums,
the reversal's sums, no UNP repeated); and by the bridge's receipt ledger, which must
hold exactly one line for every receipt in the journal, with its UNP, number and sum."""
import csv
import os
import random
import re
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from bridge_rig import BridgeRig, Sale, SalesFile, receipts_in  # noqa: E402
from runner import run_tests  # noqa: E402

ARGS = None
SERIAL = "SM000001"  # the simulator's own
FM_SERIAL = "55000001"
UNP_OF_OPERATOR_1 = SERIAL + "-0001-%07d"


class Rig(BridgeRig):
    """The shared rig, with sales and refunds of goods named "Стока NN-k"."""

    def __init__(self, workdir, line_pause_ms=0):
        super().__init__(ARGS.cli, ARGS.simulator, workdir,
                         ini={"VremeZaProverkaMS": 20, "sleep": line_pause_ms})

    def add_sale(self, number):
        """bonNNNN.txt: two goods paid in cash, with change."""
        return self.add(SalesFile("bon%04d.txt" % number,
                                  [Sale("Стока %02d-1" % number, 100 + number),
                                   Sale("Стока %02d-2" % number, 50, 2)], paid=5000))

    def add_reversal(self, number, sale):
        """bonNNNN.txt: the refund of the first goods of the receipt `sale` (as found
        in the journal), paid out in cash."""
        goods = re.search(r"^(Стока \d\d-1) +(\d+)\.(\d\d) Б$", sale["text"], re.M)
        amount = int(goods.group(2)) * 100 + int(goods.group(3))
        reference = "R,1,a,b,__;1;%06d;%s;%s;%s;" % (sale["number"], sale["time"], FM_SERIAL,
                                                     sale["unp"])
        self.add(SalesFile("bon%04d.txt" % number, [Sale(goods.group(1), amount)], paid=amount,
                           heading=[reference]))

    def ledger(self):
        with open(os.path.join(self.watched, "kestrell", "receipts.csv"), encoding="utf-8",
                  newline="") as f:
            return list(csv.DictReader(f))

    def judge(self, test, reversals):
        """Every file one receipt; the sales numbered 1, 2, ... in the order printed;
        the ledger a line for each receipt; the printer's day as the files say."""
        receipts = receipts_in(self.journal())
        sales = [r for r in receipts if r["kind"] == "sale"]
        refunds = [r for r in receipts if r["kind"] == "reversal"]
        test.assertEqual(len(receipts), len(self.files), "receipts in the journal")
        test.assertEqual(len(refunds), reversals)
        test.assertEqual([r["unp"] for r in sales],
                         [UNP_OF_OPERATOR_1 % n for n in range(1, len(sales) + 1)],
                         "the sale receipts' UNPs, in the order printed")
        for refund in refunds:
            test.assertIn(refund["unp"], [r["unp"] for r in sales], "a reversal names a sale")
        for name in self.files:
            with open(os.path.join(self.watched, "obraboteni", name), "rb") as f:
                for line in f.read().decode("cp1251").split("\r\n")[:-1]:
                    test.assertEqual(line.split(";")[0][-2:], "OK", "%s: %s" % (name, line))

        state = self.simulator.state_values()
        test.assertEqual(state["day_unp_repeats"], "0")
        test.assertEqual(state["day_unps"], ",".join(r["unp"] for r in sales))
        test.assertEqual(int(state["day_receipts"]), len(sales))
        test.assertEqual(int(state["day_storno_receipts"]), reversals)
        test.assertEqual(int(state["day_groups"].split(",")[1]), sum(r["total"] for r in sales))
        test.assertEqual(int(state["day_storno_groups"].split(",")[1]),
                         sum(r["total"] for r in refunds))

        ledger = self.ledger()
        test.assertEqual(
            [(row["kind"], row["unp"], int(row["fiscal_receipt"]), row["total"], row["fm_serial"])
             for row in ledger],
            [(r["kind"], r["unp"], r["number"], "%d.%02d" % divmod(r["total"], 100), FM_SERIAL)
             for r in receipts],
            "one ledger line for each receipt of the journal")
        test.assertEqual(sorted(row["file"] for row in ledger), sorted(self.files))
        for row in ledger:
            test.assertEqual(int(round(float(row["total"]) * 100)), self.files[row["file"]].total, row)
            test.assertEqual(row["total"], row["cash"], "paid in cash, change taken off")
        test.assertIsNone(self.bridge.poll(), "the bridge ended itself")


class UnpTest(unittest.TestCase):
    line_pause_ms = 0

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.rig = Rig(self.tmp.name, self.line_pause_ms)

    def tearDown(self):
        self.rig.stop()
        self.tmp.cleanup()

    def printed_sale(self, number):
        """The receipt of bonNNNN.txt in the journal."""
        return [r for r in receipts_in(self.rig.journal()) if "Стока %02d-1" % number in r["text"]][0]


class DayOfSales(UnpTest):
    def test_sales_and_the_refund_of_one(self):
        rig = self.rig
        rig.start()
        for number in (1, 2, 3):
            rig.add_sale(number)
        rig.wait_for(rig.all_moved, 60, "the first sales")
        sale = self.printed_sale(2)
        rig.add_reversal(4, sale)
        for number in (5, 6):
            rig.add_sale(number)
        rig.wait_for(rig.all_moved, 60, "the refund and the sales after it")
        time.sleep(0.3)
        rig.judge(self, reversals=1)

        refund = [r for r in receipts_in(rig.journal()) if r["kind"] == "reversal"][0]
        self.assertEqual(refund["unp"], UNP_OF_OPERATOR_1 % 2)
        self.assertEqual(refund["reference"], ("%06d" % sale["number"], sale["time"]))
        self.assertIn("СТОРНО: ВРЪЩАНЕ ИЛИ РЕКЛАМАЦИЯ", refund["text"])
        self.assertIn("ФП № " + FM_SERIAL, refund["text"])
        self.assertEqual(self.printed_sale(5)["unp"], UNP_OF_OPERATOR_1 % 4,
                         "the reversal used no number")
        state = rig.simulator.state_values()
        self.assertEqual(state["day_storno_unps"], sale["unp"])


class Kills(UnpTest):
    line_pause_ms = 150  # so that a kill lands inside a receipt

    def test_kills_inside_receipts_keep_their_unps(self):
        rig = self.rig
        rig.start()
        moments = [
            ("after the open", lambda n: "УНП: " + UNP_OF_OPERATOR_1 % n),
            ("mid-sales", lambda n: "Стока %02d-1" % n),
            ("after payment", lambda n: "В БРОЙ"),
            ("after the close", lambda n: "ФИСКАЛЕН БОН"),
        ]
        for number, (moment, marker) in enumerate(moments, start=1):
            with self.subTest(moment=moment):
                rig.kill_when(marker(number), lambda: rig.add_sale(number), moment)
        # A reversal killed after its opening is finished as a reversal.
        seen = rig.journal().count("СТОРНО:")
        rig.add_reversal(5, self.printed_sale(1))
        rig.wait_for(lambda: rig.journal().count("СТОРНО:") > seen, 30, "the reversal's opening")
        rig.kill()
        rig.start()
        rig.add_sale(6)
        rig.wait_for(rig.all_moved, 30, "the reversal and a sale after it")
        time.sleep(0.3)
        rig.judge(self, reversals=1)

    def test_kills_at_random_moments(self):
        rig = self.rig
        chance = random.Random(int(os.environ.get("KESTRELL_FAULT_SEED", "20261213")))
        for number in range(1, 11):
            rig.add_sale(number)
        kills = rig.kill_at_random(chance, 180)
        time.sleep(0.3)
        rig.judge(self, reversals=0)
        self.assertGreater(kills, 5)


if __name__ == "__main__":
    run_tests("--cli")
