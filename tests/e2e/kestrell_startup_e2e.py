#!/usr/bin/env python3
"""kestrell-cli's start-up against a printer that does not answer it: each start-up
command (status, identity, tax number, code-table probe) meets no answer, NAKs or
bad checksums, or the printer is off, with a receipt of a killed run left open or
none. The settings file leaves the code table to the probe, and the simulator
speaks its own letter table, so a receipt printed before the probe was answered
would carry garbage for its Cyrillic item names.

Judged by the printer: one fiscal receipt per file with every item name as
written, no void, and the identity read (the CLI's three lines)."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from bridge_rig import BridgeRig  # noqa: E402
from runner import run_tests  # noqa: E402

ARGS = None

STEPS = {"status": 0x4A, "identity": 0x5A, "tax_number": 0x63, "probe": 0x80}
SERIAL = "SM000001"


class StartUp(BridgeRig):
    """The shared rig, each run's output in files of its own."""

    def __init__(self, workdir):
        # No ShowDOSText: the probe decides the code table.
        super().__init__(ARGS.simulator, ARGS.cli, workdir, {"VremeZaProverkaMS": 50, "sleep": 150})

    def start(self):
        self.out = os.path.join(self.workdir, "run%d.out" % (self.starts + 1))
        self.err = os.path.join(self.workdir, "run%d.err" % (self.starts + 1))
        with open(self.out, "wb") as out, open(self.err, "wb") as err:
            self.bridge = subprocess.Popen(
                [ARGS.cli, "--ini", self.ini, "--port", self.simulator.link], stdout=out, stderr=err)
        self.starts += 1

    def output(self, path):
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def bridge_log(self):
        return self.output(self.err)

    def drop_sale(self, name, items):
        lines = ["S,1,a,b,__;%s;1.%02d;1;" % (item, i) for i, item in enumerate(items)]
        self.drop(name, lines + ["T,1,a,b,__;1;50.00;"])


class StartUpCase(unittest.TestCase):
    def check(self, fault_lines, journaled, off_seconds=0.0):
        with tempfile.TemporaryDirectory() as work:
            rig = StartUp(work)
            try:
                self.run_case(rig, fault_lines, journaled, off_seconds)
            finally:
                rig.stop()

    def run_case(self, rig, fault_lines, journaled, off_seconds):
        items = ["Хляб %d" % n for n in range(1300, 1306)]
        if journaled:
            # A run killed with its receipt open, after the second sale.
            rig.start()
            rig.drop_sale("bon1.txt", items)
            rig.wait_for(lambda: items[1] in rig.simulator.journal_text(), 30, "the second sale")
            rig.kill()
        else:
            rig.drop_sale("bon1.txt", items)
        for line in fault_lines:
            rig.simulator.control(line)
        rig.start()
        if off_seconds:
            time.sleep(off_seconds)
            self.assertFalse(rig.moved("bon1.txt"), "printed while the printer was off")
            rig.simulator.control("on")
        rig.wait_for(lambda: rig.moved("bon1.txt"), 60, "the file printed and moved")

        receipts = rig.simulator.fiscal_receipts()
        self.assertEqual(len(receipts), 1, "\n".join(receipts))
        for item in items:
            self.assertEqual(receipts[0].count(item), 1, "%r in\n%s" % (item, receipts[0]))
        journal = rig.simulator.journal_text()
        self.assertNotIn("СТОРНО", journal)
        state = rig.simulator.state_values()
        self.assertEqual(int(state["day_voids"]), 0)
        self.assertEqual(int(state["day_receipts"]), 1)
        rig.wait_for(lambda: SERIAL in rig.output(rig.out), 10, "the identity on the output")
        self.assertIn("Булстат <", rig.output(rig.out))
        self.assertIsNone(rig.bridge.poll(), "the bridge ended itself")


class NoReceiptLeftOpen(StartUpCase):
    journaled = False


class JournaledReceiptLeftOpen(StartUpCase):
    journaled = True


def add_cases(case_class):
    faults = {"no_answer": "silent 3 0x%02X", "naks": "nak 3 0x%02X", "bad_checksums": "badsum 3 0x%02X"}
    for step, code in STEPS.items():
        for fault, order in faults.items():
            def case(self, order=order % code):
                self.check([order], self.journaled)
            setattr(case_class, "test_%s_%s" % (step, fault), case)

    def off(self):
        self.check(["off"], self.journaled, off_seconds=2.0)
    setattr(case_class, "test_printer_off", off)


add_cases(NoReceiptLeftOpen)
add_cases(JournaledReceiptLeftOpen)

if __name__ == "__main__":
    run_tests("--cli")
