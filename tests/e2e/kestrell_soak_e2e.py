#!/usr/bin/env python3
"""A soak of mixed faults: sales files with Cyrillic item names keep arriving while
kestrell-cli is killed at random moments and started again, and the printer
simulator misbehaves at random through its control FIFO (NAKs, silence, bad
checksums on any command or on all, the printer off, the paper out), the faults
mixed: a kill followed at once by silence or by the printer off, so that the new
bridge starts on a printer that does not answer.

The simulator keeps its own letter table and Fisk.ini has no ShowDOSText key, so
the letters depend on the code-table probe at each start.

Judged by what the printer recorded: one complete fiscal receipt per file with
its lines exactly as written, nothing voided, the day's totals equal to the files'
sums, every file in obraboteni marked OK, nothing rejected, and the bridge still
running. The faults come from the seed (--seed N): a failure names it and the
command to run it again. The same seed gives the same faults in the same order;
where they fall in the bridge's work still varies from run to run."""
import os
import random
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from bridge_rig import BridgeRig, Sale, SalesFile  # noqa: E402
from runner import run_tests  # noqa: E402

ARGS = None
FILES = 36
GOODS = ("Хляб", "Мляко", "Сирене", "Кашкавал", "Ябълки", "Кафе", "Чай", "Вода", "Олио", "Брашно")
# Command codes a fault may aim at: open, sale, total, close, status, receipt
# information, identity, tax number, code table; None: any frame.
CODES = (0x30, 0x31, 0x35, 0x38, 0x4A, 0x4C, 0x5A, 0x63, 0x80, None)
# What a bridge sends as it starts: status, identity, tax number, code table.
START_CODES = (0x4A, 0x5A, 0x63, 0x80, None)


def sales_file(chance, number):
    """File `number`: one to four sales named like "Хляб 1302" (file 13, sale 2),
    the file's name in a text line after the first sale, cash paid in whole tens."""
    name = "bon%04d.txt" % number
    sales = [Sale("%s %02d%02d" % (chance.choice(GOODS), number, k), chance.randint(10, 2000),
                  chance.randint(1, 3)) for k in range(1, chance.randint(1, 4) + 1)]
    total = sum(s.amount for s in sales)
    return SalesFile(name, sales[:1] + ["Бон " + name] + sales[1:], paid=(total // 1000 + 1) * 1000)


def aimed(code):
    return "" if code is None else " 0x%02X" % code


class Soak(unittest.TestCase):
    def setUp(self):
        self.seed = int(ARGS.seed)
        print("soak seed %d" % self.seed, flush=True)
        self.chance = random.Random(self.seed)
        self.tmp = tempfile.TemporaryDirectory()
        self.rig = BridgeRig(ARGS.cli, ARGS.simulator, self.tmp.name,
                             ini={"VremeZaProverkaMS": 100, "sleep": 20})
        self.begun = time.monotonic()
        self.events = []
        self.ended_by_itself = []

    def tearDown(self):
        self.rig.stop()
        self.tmp.cleanup()

    def note(self, what):
        self.events.append("%7.2f s  %s" % (time.monotonic() - self.begun, what))

    # --- the faults -----------------------------------------------------------------
    def order(self, line):
        self.note(line)
        self.rig.order(line)

    def pause(self, low, high):
        time.sleep(self.chance.uniform(low, high))

    def running(self):
        """Whether the bridge still runs; one that ended by itself is noted as a finding."""
        if self.rig.bridge.poll() is None:
            return True
        self.ended_by_itself.append("the bridge ended by itself with %s before %.2f s"
                                    % (self.rig.bridge.returncode, time.monotonic() - self.begun))
        return False

    def kill(self):
        self.running()
        self.note("kill")
        self.rig.kill()

    def start(self):
        self.note("start")
        self.rig.start()

    def kill_and_start(self):
        self.kill()
        self.pause(0, 0.3)
        self.start()

    def kill_into_silence(self):
        self.kill()
        self.order("silent %d%s" % (self.chance.randint(3, 8), aimed(self.chance.choice(START_CODES))))
        self.start()

    def kill_into_printer_off(self):
        self.kill()
        self.order("off")
        self.start()
        self.pause(0.3, 2.5)
        self.order("on")

    def line_fault(self, kind=None):
        kind = kind or self.chance.choice(("nak", "silent", "badsum"))
        self.order("%s %d%s" % (kind, self.chance.randint(1, 4), aimed(self.chance.choice(CODES))))

    def printer_off(self):
        self.order("off")
        self.pause(0.2, 3)
        self.order("on")

    def paper_out(self):
        self.order("paper out")
        self.pause(0.2, 3)
        self.order("paper ok")

    def schedule(self):
        """The soak's steps in a random order: the files (None each, numbered as they
        come), every kind of fault once, and twice as many faults of kinds drawn at
        random."""
        kinds = [self.kill_and_start, self.kill_into_silence, self.kill_into_printer_off,
                 lambda: self.line_fault("nak"), lambda: self.line_fault("silent"),
                 lambda: self.line_fault("badsum"), self.printer_off, self.paper_out]
        weighted = kinds[:3] * 2 + [self.line_fault] * 4 + kinds[-2:]
        faults = kinds + [self.chance.choice(weighted) for _ in range(len(kinds) * 2)]
        steps = [None] * FILES + faults  # None: the next file
        self.chance.shuffle(steps)
        return steps

    # --- the soak -------------------------------------------------------------------
    def context(self):
        command = [sys.executable, os.path.abspath(__file__), "--simulator", os.path.abspath(ARGS.simulator),
                   "--cli", os.path.abspath(ARGS.cli), "--seed", str(self.seed)]
        return ("soak seed %d; run it again with:\n  %s\n--- what the soak did\n%s"
                % (self.seed, " ".join(command), "\n".join(self.events)))

    def test_files_keep_coming_through_kills_and_printer_faults(self):
        try:
            self.soak()
        except Exception as e:  # every failure names its seed
            raise AssertionError("%s\n%s" % (e, self.context())) from None

    def soak(self):
        rig = self.rig
        steps = self.schedule()
        self.start()
        for step in steps:
            self.pause(0.1, 1.6)
            if not self.running():
                self.start()
            if step is None:
                self.note("file " + rig.add(sales_file(self.chance, len(rig.files) + 1)))
            else:
                step()
        self.order("on")
        self.order("paper ok")
        rig.wait_for(rig.all_moved, 180, "every file printed and moved")
        time.sleep(0.3)
        self.assertEqual(self.ended_by_itself, [])
        rig.judge(self)
        self.assertGreaterEqual(rig.starts, 4)


if __name__ == "__main__":
    run_tests("--cli", "--seed")
