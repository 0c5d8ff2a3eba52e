#!/usr/bin/env python3
"""kestrell-cli's start-up against a printer that does not answer it: each start-up
command (status, identity, tax number, code-table probe) meets no answer, NAKs or
bad checksums, or the printer is off, with a receipt of a killed run left open or
none. The settings file leaves the code table to the probe, and the simulator
speaks its own letter table, so a receipt printed before the probe was answered
would carry garbage for its Cyrillic item names.

Judged by the printer: one complete fiscal receipt with every line as written, no
void, the day's totals, the file marked OK in obraboteni; and the identity read
(the CLI's three lines)."""
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from bridge_rig import BridgeRig, Sale, SalesFile  # noqa: E402
from runner import run_tests  # noqa: E402

ARGS = None

STEPS = {"status": 0x4A, "identity": 0x5A, "tax_number": 0x63, "probe": 0x80}
FAULTS = {"no_answer": "silent 3 0x%02X", "naks": "nak 3 0x%02X", "bad_checksums": "badsum 3 0x%02X"}


class StartUpCase(unittest.TestCase):
    journaled = False  # a receipt of a killed run is left open on the printer

    def check(self, fault_lines, off_seconds=0.0):
        with tempfile.TemporaryDirectory() as work:
            # No ShowDOSText: the probe decides the code table.
            rig = BridgeRig(ARGS.cli, ARGS.simulator, work, ini={"VremeZaProverkaMS": 50, "sleep": 150})
            try:
                self.run_case(rig, fault_lines, off_seconds)
            finally:
                rig.stop()

    def run_case(self, rig, fault_lines, off_seconds):
        sales = [Sale("Хляб %d" % n, 100 + n % 100) for n in range(1300, 1306)]
        sale_file = SalesFile("bon1.txt", sales[:1] + ["Бон bon1.txt"] + sales[1:], paid=5000)
        if self.journaled:
            # A run killed with its receipt open, after the second sale.
            rig.start()
            rig.add(sale_file)
            rig.wait_for(lambda: sales[1].text in rig.journal(), 30, "the second sale")
            rig.kill()
        else:
            rig.add(sale_file)
        for line in fault_lines:
            rig.order(line)
        rig.start()
        if off_seconds:
            time.sleep(off_seconds)
            self.assertFalse(rig.moved(sale_file.name), "printed while the printer was off")
            rig.order("on")
        rig.wait_for(lambda: rig.moved(sale_file.name), 60, "the file printed and moved")
        rig.wait_for(lambda: "Сер. No SM000001" in rig.bridge_log(), 10, "the identity")
        self.assertIn("Булстат <000000000>", rig.bridge_log())
        rig.judge(self, "faults: %s" % fault_lines)


class NoReceiptLeftOpen(StartUpCase):
    journaled = False


class JournaledReceiptLeftOpen(StartUpCase):
    journaled = True


def add_cases(case_class):
    for step, code in STEPS.items():
        for fault, order in FAULTS.items():
            def case(self, order=order % code):
                self.check([order])
            setattr(case_class, "test_%s_%s" % (step, fault), case)

    def off(self):
        self.check(["off"], off_seconds=2.0)
    setattr(case_class, "test_printer_off", off)


add_cases(NoReceiptLeftOpen)
add_cases(JournaledReceiptLeftOpen)

if __name__ == "__main__":
    run_tests("--cli")
