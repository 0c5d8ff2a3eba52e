#!/usr/bin/env python3
"""tallerin-cmd against the printer simulator, over a pseudo-terminal and over TCP:
the status query, a receipt sent as command texts, --close-all on receipts left
open; a printer on the network that refuses, never answers or drops the connection
in the middle of a receipt; and the wire trace of a receipt."""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from runner import run_tests  # noqa: E402
from simulator import Simulator  # noqa: E402

ARGS = None


class SimulatorCase(unittest.TestCase):
    TRANSPORT = "pty"

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.sim = Simulator(ARGS.simulator, self.dir.name, transport=self.TRANSPORT)
        self.link = self.sim.link

    def tearDown(self):
        self.sim.stop()
        self.dir.cleanup()

    def cmd(self, *args):
        run = subprocess.run([ARGS.cmd, "--port", self.link] + list(args), capture_output=True, timeout=60)
        return run.returncode, run.stdout.decode("utf-8"), run.stderr.decode("utf-8")

    def journal_text(self):
        return self.sim.journal_text()

    def is_open(self):
        """Status byte 2 of a fresh status query, as tallerin-cmd prints it."""
        code, out, err = self.cmd("--status", "status X")
        self.assertEqual(code, 0, err)
        return int(out.splitlines()[1].split()[2], 16)

    def test_idle_status(self):
        code, out, err = self.cmd("--status", "status")
        self.assertEqual(code, 0, err)
        self.assertEqual(out.splitlines()[1], "80 80 80 80 80 80")

    def test_receipt_as_command_texts(self):
        code, out, err = self.cmd("OpenFiscalReceipt 1,40729,1", "RegisterItem Кисело мляко\tБ1.85*3",
                                  "FiscalText Приятен ден!", "Total \tP10.00", "CloseFiscalReceipt")
        self.assertEqual(code, 0, err)
        journal = self.journal_text()
        self.assertRegex(journal, r"Кисело мляко\s+5\.55 Б")
        self.assertIn("Приятен ден!", journal)
        self.assertIn("4.45", journal, "the change is printed")
        self.assertEqual(self.is_open() & 0x28, 0)

    def test_refused_command_stops_with_the_printers_message(self):
        code, out, err = self.cmd("OpenFiscalReceipt 1,40729,1", "CloseFiscalReceipt", "status")
        self.assertEqual(code, 1)
        self.assertIn("Командата не може да се изпълни в текущия фискален режим!", err)
        self.assertEqual(len(out.splitlines()), 1, "the status after the failure was not sent")

    def test_close_all_on_an_open_fiscal_receipt_voids_it(self):
        code, _, err = self.cmd("OpenFiscalReceipt 1,40729,1", "RegisterItem Хляб\tБ1.20*2")
        self.assertEqual(code, 0, err)
        self.assertEqual(self.is_open() & 0x08, 0x08)
        code, _, err = self.cmd("--close-all")
        self.assertEqual(code, 0, err)
        self.assertEqual(self.is_open() & 0x28, 0)
        self.assertIn("Сторниране категория Б", self.journal_text())

    def test_close_all_on_an_open_non_fiscal_receipt(self):
        code, _, err = self.cmd("OpenNonFiscalReceipt", "NonfiscalText Служебна бележка")
        self.assertEqual(code, 0, err)
        self.assertEqual(self.is_open() & 0x20, 0x20)
        code, _, err = self.cmd("--close-all")
        self.assertEqual(code, 0, err)
        self.assertEqual(self.is_open() & 0x28, 0)
        self.assertIn("Служебна бележка", self.journal_text())


class SimulatorCaseOverTcp(SimulatorCase):
    """Every case above, with the printer on the network."""
    TRANSPORT = "tcp"


# The link's texts, as tallerin-cmd prints them.
CONNECT_FAILED = "Грешка при свързване към устройството !"
NO_REPLY = "Няма отговор от устройството."
READ_ERROR = "Входно/изходна грешка при четене."
# Three sends, each waiting 512 ms for a frame start, and the connect time-out.
LINK_GIVES_UP_S = 3 * 0.512 + 1.5
RECEIPT = ["OpenFiscalReceipt 1,40729,1", "RegisterItem Кисело мляко\tБ1.85*3", "FiscalText Приятен ден!",
           "Total \tP10.00", "CloseFiscalReceipt"]


class NetworkPrinterFaults(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def cmd(self, port, *args):
        start = time.monotonic()
        run = subprocess.run([ARGS.cmd, "--port", port] + list(args), capture_output=True, timeout=60)
        return run.returncode, run.stderr.decode("utf-8"), time.monotonic() - start

    def test_refused_connection(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = "tcp://127.0.0.1:%d" % s.getsockname()[1]
        # Bound and closed without listening: nothing takes the connection.
        code, err, elapsed = self.cmd(port, "status")
        self.assertEqual(code, 1)
        self.assertIn(CONNECT_FAILED, err)
        self.assertIn(port, err)
        self.assertLess(elapsed, LINK_GIVES_UP_S)

    def test_printer_that_takes_the_connection_but_never_answers(self):
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)  # never accepted: the connection is made, nothing answers
            code, err, elapsed = self.cmd("tcp://127.0.0.1:%d" % listener.getsockname()[1], "status")
        self.assertEqual(code, 1)
        self.assertIn(NO_REPLY, err)
        self.assertLess(elapsed, LINK_GIVES_UP_S + 2)

    def test_connection_dropped_in_the_middle_of_a_receipt(self):
        sim = Simulator(ARGS.simulator, self.dir.name, control=True, transport="tcp")
        trace = os.path.join(self.dir.name, "trace.txt")
        try:
            sim.control("syn 3000")  # every reply comes 3 s late: time to pull the plug
            client = subprocess.Popen([ARGS.cmd, "--port", sim.link, "--trace", trace] + RECEIPT,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            deadline = time.monotonic() + 20
            while "cmd 0x31" not in read_text(trace) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertIn("cmd 0x31", read_text(trace), "the sale was never sent")
            time.sleep(0.3)  # the printer is busy with the sale, sending SYN
            dropped = time.monotonic()
            sim.kill()
            _, err = client.communicate(timeout=30)
            after_drop = time.monotonic() - dropped
        finally:
            sim.stop()
        self.assertEqual(client.returncode, 1)
        self.assertIn(READ_ERROR, err.decode("utf-8"))
        self.assertLess(after_drop, LINK_GIVES_UP_S)
        journal = sim.journal_text()
        self.assertIn("Кисело мляко", journal, "the printer had the sale")
        self.assertNotIn("ОБЩА СУМА", journal, "the receipt never got its total")
        traced = read_text(trace)
        self.assertIn("! read failed", traced)
        self.assertNotIn("cmd 0x35", traced, "nothing was sent after the failure")

        # The printer is back on the same address: the next run connects again.
        sim = Simulator(ARGS.simulator, self.dir.name, transport="tcp", listen=sim.address)
        try:
            code, err, _ = self.cmd(sim.link, *RECEIPT)
        finally:
            sim.stop()
        self.assertEqual(code, 0, err)
        self.assertIn("ОБЩА СУМА", sim.journal_text())


def read_text(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class WireTraceOfAReceipt(unittest.TestCase):
    def test_each_frame_once_and_the_password_masked(self):
        with tempfile.TemporaryDirectory() as workdir:
            sim = Simulator(ARGS.simulator, workdir, transport="tcp")
            trace = os.path.join(workdir, "trace.txt")
            try:
                run = subprocess.run([ARGS.cmd, "--port", sim.link, "--trace", trace] + RECEIPT,
                                     capture_output=True, timeout=60)
            finally:
                sim.stop()
            self.assertEqual(run.returncode, 0, run.stderr.decode("utf-8"))
            text = read_text(trace)
        stamp = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}"
        line = re.compile(r"^%s %s ([<>!]) (.*)$" % (stamp, re.escape(sim.link)))
        sent, received = [], []
        for entry in text.splitlines():
            m = line.match(entry)
            self.assertIsNotNone(m, entry)
            frame = re.search(r"\| (?:bad frame: )?cmd 0x(..) seq 0x(..)", m.group(2))
            if m.group(1) == ">":
                sent.append(frame.groups())
            elif m.group(1) == "<":
                received.append(frame.groups())
        commands = [("30", "20"), ("31", "21"), ("36", "22"), ("35", "23"), ("38", "24")]
        self.assertEqual(sent, commands, "each request once, in order")
        self.assertEqual(received, commands, "each reply once, in order")
        self.assertIn('data "1,*****,1"', text)
        self.assertIn("31 2C 2A 2A 2A 2A 2A 2C 31", text)
        self.assertNotIn("40729", text)
        self.assertNotIn("34 30 37 32 39", text)
        self.assertIn('data "Кисело мляко\\tБ1.85*3"', text, "data as text, in the PC's letters")


if __name__ == "__main__":
    run_tests("--cmd")
