"""kestrell-cli on the printer simulator, to be killed and started again, with the
sales files given to it and the verdict on what the printer recorded for them.
Shared by the fault tests and the soak of tests/e2e. Standard library only."""

import os
import re
import signal
import subprocess
import time

from bridge_files import drop_file, write_fisk_ini
from polling import HarnessError, wait_until
from simulator import FISCAL_FOOTER, RECEIPT_END, Simulator

# A sale line of a receipt in the journal: its text, its amount and its tax group.
JOURNAL_SALE = re.compile(r"^(.*?) +(-?\d+\.\d\d) ([АБВГ])$")
JOURNAL_TOTAL = re.compile(r"^ОБЩА СУМА +(\d+\.\d\d)$")
SALES_GROUP = "Б"  # the tax group the bridge sells in
SALES_GROUP_INDEX = "АБВГ".index(SALES_GROUP)  # its place in the state file's day_groups


def receipts_in(journal):
    """The fiscal receipts of a journal, in order: kind, UNP, fiscal receipt number,
    total in hundredths, the date and time at their end, and a reversal's reference."""
    found = []
    for text in journal.split(RECEIPT_END):
        kind = "sale" if "ФИСКАЛЕН БОН" in text else "reversal" if "СТОРНО БОН" in text else None
        if kind is None:
            continue
        unp = re.search(r"^УНП: (\S+)$", text, re.M)
        total = re.search(r"^ОБЩА СУМА +(\d+)\.(\d\d)$", text, re.M)
        reference = re.search(r"^КЪМ ФБ № (\d+) +(\d\d-\d\d-\d\d \d\d:\d\d:\d\d)$", text, re.M)
        found.append({
            "kind": kind,
            "unp": unp.group(1) if unp else "",
            "number": int(re.search(r"БОН № \d+ +ФБ № (\d+)", text).group(1)),
            "total": int(total.group(1)) * 100 + int(total.group(2)),
            "time": " ".join(re.findall(r"^(\d\d-\d\d-\d\d) +(\d\d:\d\d:\d\d)$", text, re.M)[-1]),
            "reference": reference.groups() if reference else None,
            "text": text,
        })
    return found


def money(hundredths):
    return "%d.%02d" % (hundredths // 100, hundredths % 100)


class Sale:
    """An S line: text, price in hundredths, a whole quantity."""

    def __init__(self, text, price, quantity=1):
        self.text = text
        self.price = price
        self.quantity = quantity

    @property
    def amount(self):
        return self.price * self.quantity

    def line(self):
        return "S,1,a,b,__;%s;%s;%d;" % (self.text, money(self.price), self.quantity)


class SalesFile:
    """A sales file as the cash register writes it (code page 1251, CR LF) and what
    the printer must record for it. `entries` are Sale objects and texts (P lines)
    in the file's order; one T line pays `paid` hundredths in cash at the end. The
    file's name must appear in its receipt (in a text line), so that a receipt is
    found even when its letters came out wrong."""

    def __init__(self, name, entries, paid, heading=()):
        self.name = name
        self.entries = list(entries)
        self.paid = paid
        self.heading = list(heading)  # lines before the sales (a U or an R line)

    @property
    def sales(self):
        return [e for e in self.entries if isinstance(e, Sale)]

    @property
    def texts(self):
        return [e for e in self.entries if isinstance(e, str)]

    @property
    def total(self):
        return sum(s.amount for s in self.sales)

    def lines(self):
        lines = [e.line() if isinstance(e, Sale) else "P,1,a,b,__;%s;" % e for e in self.entries]
        return self.heading + lines + ["T,1,a,b,__;1;%s;" % money(self.paid)]

    def data(self):
        return "".join(line + "\r\n" for line in self.lines()).encode("cp1251")

    def processed_data(self):
        """The file as it must end in obraboteni: its own bytes, every line marked OK."""
        return "".join(line.replace(",__;", ",OK;", 1) + "\r\n" for line in self.lines()).encode("cp1251")


class BridgeRig:
    """A simulator with a control FIFO and a state file, a watched directory, and a
    kestrell-cli that can be killed and started again. text_table None leaves the
    simulator's own letter table; ini holds Fisk.ini's keys beside the directory and
    the file name prefix."""

    def __init__(self, cli, simulator_program, workdir, text_table=None, ini=None, cli_args=()):
        self.cli = cli
        self.cli_args = list(cli_args)  # further options of kestrell-cli (--http ...)
        self.workdir = workdir
        self.watched = os.path.join(workdir, "bon")
        os.mkdir(self.watched)
        self.simulator = Simulator(simulator_program, workdir, control=True,
                                   state=os.path.join(workdir, "state"), text_table=text_table)
        self.ini = os.path.join(workdir, "Fisk.ini")
        write_fisk_ini(self.ini, dict({"directory": self.watched, "filemaska": "bon"}, **(ini or {})))
        self.log_path = os.path.join(workdir, "bridge.log")
        self.log = open(self.log_path, "ab")
        self.bridge = None
        self.files = {}  # name -> SalesFile, each dropped once
        self.starts = 0

    # --- the bridge ---------------------------------------------------------------
    def start(self):
        self.bridge = subprocess.Popen([self.cli, "--ini", self.ini, "--port", self.simulator.link]
                                       + self.cli_args, stdout=self.log, stderr=self.log)
        self.starts += 1

    def kill(self):
        self.bridge.send_signal(signal.SIGKILL)
        self.bridge.wait()

    def stop(self):
        if self.bridge is not None and self.bridge.poll() is None:
            self.bridge.terminate()
            try:
                self.bridge.wait(10)
            except subprocess.TimeoutExpired:
                self.kill()
        self.simulator.stop()
        self.log.close()

    def bridge_log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    # --- the printer --------------------------------------------------------------
    def order(self, command):
        """One line on the simulator's control channel, taken by the simulator when this returns."""
        self.simulator.control(command)

    def journal(self):
        return self.simulator.journal_text()

    def count(self, text):
        return self.journal().count(text)

    # --- the sales files ----------------------------------------------------------
    def add(self, sales_file):
        if sales_file.name in self.files:
            raise HarnessError("%s dropped twice" % sales_file.name)
        drop_file(sales_file.data(), self.watched, sales_file.name,
                  os.path.join(self.workdir, sales_file.name))
        self.files[sales_file.name] = sales_file
        return sales_file.name

    def moved(self, name):
        return (not os.path.exists(os.path.join(self.watched, name)) and
                os.path.exists(os.path.join(self.watched, "obraboteni", name)))

    def all_moved(self):
        return all(self.moved(name) for name in self.files)

    # --- kills ----------------------------------------------------------------------
    def kill_at_random(self, chance, seconds):
        """Starts the bridge and kills it after a random while, again and again, until
        every file is moved or `seconds` are over; then starts it for good and waits
        for every file. Returns how many kills there were."""
        deadline = time.monotonic() + seconds
        kills = 0
        while not self.all_moved() and time.monotonic() < deadline:
            self.start()
            time.sleep(chance.uniform(0.05, 0.9))
            self.kill()
            kills += 1
        self.start()
        self.wait_for(self.all_moved, 120, "every file printed")
        return kills

    def kill_when(self, marker, add, moment):
        """Adds a file with `add()` (its name returned) while the bridge runs, kills the
        bridge once the journal holds `marker` once more, starts it again and waits
        until that file is moved."""
        seen = self.count(marker)
        name = add()
        self.wait_for(lambda: self.count(marker) > seen, 30, moment)
        self.kill()
        self.start()
        self.wait_for(lambda: self.moved(name), 30, name + " finished after the kill " + moment)

    def wait_for(self, condition, timeout, what):
        try:
            wait_until(what, condition, timeout, interval=0.005)
        except HarnessError as e:
            raise AssertionError("%s\n--- bridge log\n%s\n--- printer journal\n%s"
                                 % (e, self.bridge_log()[-3000:], self.journal()[-3000:])) from None

    # --- the verdict --------------------------------------------------------------
    def findings(self):
        """What the printer and the directory show against the files given: a list
        of problems, empty when every file has exactly one complete fiscal receipt
        with its lines as written, nothing was voided, the day's totals are the
        files' sums, every file is in obraboteni marked OK, and the bridge runs."""
        problems = []
        journal = self.journal()
        parts = [p for p in journal.split(RECEIPT_END) if p.strip()]
        receipts = [p for p in parts if FISCAL_FOOTER in p]
        for part in parts:
            if FISCAL_FOOTER not in part:
                problems.append("the journal holds something that is no complete fiscal receipt:%s" % part)
        for name, sales_file in sorted(self.files.items()):
            problems += self._file_findings(sales_file, [r for r in receipts if name in r])
        if len(receipts) != len(self.files):
            problems.append("%d fiscal receipts in the journal for %d files" % (len(receipts), len(self.files)))
        if "СТОРНО" in journal:
            problems.append("a receipt was voided (СТОРНО in the journal)")
        state = self.simulator.state_values()
        groups = [int(x) for x in state["day_groups"].split(",")]
        expected_groups = [0] * 4
        expected_groups[SALES_GROUP_INDEX] = sum(f.total for f in self.files.values())
        if groups != expected_groups:
            problems.append("day totals per group %s, the files' sums %s" % (groups, expected_groups))
        if int(state["day_receipts"]) != len(self.files):
            problems.append("day_receipts=%s for %d files" % (state["day_receipts"], len(self.files)))
        if int(state["day_voids"]) != 0:
            problems.append("day_voids=%s" % state["day_voids"])
        # One unique sale number a receipt, numbered 1, 2, ... in the order printed.
        unps = [u for u in state.get("day_unps", "").split(",") if u]
        numbers = [int(u[-7:]) for u in unps]
        if numbers != list(range(1, len(self.files) + 1)):
            problems.append("UNPs of the day %s for %d files: not one each, gapless" % (unps, len(self.files)))
        if int(state.get("day_unp_repeats", "0")) != 0:
            problems.append("day_unp_repeats=%s" % state["day_unp_repeats"])
        rejected = os.path.join(self.watched, "otkazani")
        if os.path.isdir(rejected) and os.listdir(rejected):
            problems.append("rejected files: %s" % sorted(os.listdir(rejected)))
        if self.bridge is None or self.bridge.poll() is not None:
            problems.append("the bridge is not running (exit code %s)"
                            % (self.bridge.returncode if self.bridge else None))
        return problems

    def _file_findings(self, sales_file, receipts):
        name = sales_file.name
        if len(receipts) != 1:
            return ["%s has %d fiscal receipts:\n%s" % (name, len(receipts), "\n".join(receipts))]
        lines = receipts[0].splitlines()
        problems = []
        printed = [m.groups() for m in map(JOURNAL_SALE.match, lines) if m]
        wanted = [(s.text, money(s.amount), SALES_GROUP) for s in sales_file.sales]
        if printed != wanted:
            problems.append("%s: sales printed %s, in the file %s" % (name, printed, wanted))
        for text in sales_file.texts:
            if text not in lines:
                problems.append("%s: text line %r not printed as written" % (name, text))
        totals = [m.group(1) for m in map(JOURNAL_TOTAL.match, lines) if m]
        if totals != [money(sales_file.total)]:
            problems.append("%s: total %s printed, %s in the file" % (name, totals, money(sales_file.total)))
        processed = os.path.join(self.watched, "obraboteni", name)
        if os.path.exists(os.path.join(self.watched, name)):
            problems.append("%s is still in the watched directory" % name)
        try:
            with open(processed, "rb") as f:
                written = f.read()
            if written != sales_file.processed_data():
                problems.append("%s in obraboteni is not its lines marked OK:\n%r" % (name, written))
        except FileNotFoundError:
            problems.append("%s is not in obraboteni" % name)
        return problems

    def judge(self, test, context=""):
        """Fails `test` with every finding, and `context` (what to rerun, what happened)."""
        problems = self.findings()
        if problems:
            test.fail("\n".join(problems) + ("\n" + context if context else "") +
                      "\n--- bridge log (end)\n" + self.bridge_log()[-3000:])
