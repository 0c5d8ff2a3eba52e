"""tallerin-cmd.exe under Wine against simulated printers on COM ports: the Win32
serial port code, the frames and the command language on the Windows side; and a
printer on the network, through Winsock."""

import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import wine_prefix  # noqa: E402
from runner import run_module  # noqa: E402

PREFIX = None
SIM_A = None   # on COM5
SIM_B = None   # on COM12: a port opened only by its device name "\\.\COM12"
SIM_NET = None  # on a loopback TCP port
CMD = None

IDLE_STATUS = "80 80 80 80 80 80"


def setUpModule():
    global PREFIX, SIM_A, SIM_B, SIM_NET, CMD
    CMD = wine_prefix.find_windows_program("tallerin-cmd.exe")
    if CMD is None:
        raise unittest.SkipTest("tallerin-cmd.exe is not built in %s"
                                % wine_prefix.windows_bin_dir())
    PREFIX = wine_prefix.WinePrefix("cmd")
    with PREFIX.closed_on_error():
        SIM_A = PREFIX.add_simulator("fpA", serial="ZK000005", fm_serial="44000005")
        SIM_B = PREFIX.add_simulator("fpB", serial="ZK000012", fm_serial="44000012")
        SIM_NET = PREFIX.add_simulator("fpNet", serial="ZK000099", fm_serial="44000099",
                                       tcp_listen="127.0.0.1:0")
        PREFIX.map_ports({"COM5": SIM_A, "COM12": SIM_B})


def tearDownModule():
    if PREFIX is not None:
        PREFIX.close()


def cmd(*args, timeout=120):
    return PREFIX.run(CMD, list(args), timeout=timeout)


class TallerinCmdUnderWine(unittest.TestCase):

    def assertRun(self, r, code):
        self.assertEqual(r.code, code, r)

    def test_status_on_com5_prints_the_idle_status(self):
        r = cmd("--port", "COM5", "--status", "status")
        self.assertRun(r, 0)
        # The status query has no reply data: an empty line, then the status bytes.
        self.assertEqual(r.text(), "\n" + IDLE_STATUS + "\n")
        self.assertEqual(r.text("err"), "")

    def test_port_from_ten_up_is_reached_through_its_device_name(self):
        # The identity reply names the printer: COM12 must reach printer B, not A.
        r = cmd("--port", "COM12", "--status", "\\90 0")
        self.assertRun(r, 0)
        reply, status = r.text().splitlines()
        self.assertEqual(reply.split(",")[-2:], ["ZK000012", "44000012"])
        self.assertEqual(status, IDLE_STATUS)
        r = cmd("--port", "COM5", "\\90 0")
        self.assertRun(r, 0)
        self.assertEqual(r.text().strip().split(",")[-2:], ["ZK000005", "44000005"])

    def test_receipt_reaches_the_journal_with_cyrillic_text(self):
        start = SIM_A.journal_size()
        r = cmd("--port", "COM5",
                "OpenFiscalReceipt 1,40729,1",
                "RegisterItem Хляб бял\tБ1.20*2",
                "RegisterItem Сирене\tА3.50",
                "FiscalText Благодарим Ви!",
                "Total \t",
                "CloseFiscalReceipt")
        self.assertRun(r, 0)
        journal = SIM_A.wait_journal("ФИСКАЛЕН БОН", since=start)
        lines = [l.rstrip() for l in journal.splitlines()]
        self.assertIn("  2.000 x 1.20", lines)
        self.assertTrue(any(l.startswith("Хляб бял") and l.endswith("2.40 Б") for l in lines),
                        journal)
        self.assertTrue(any(l.startswith("Сирене") and l.endswith("3.50 А") for l in lines),
                        journal)
        self.assertIn("Благодарим Ви!", lines)
        self.assertTrue(any(l.startswith("ОБЩА СУМА") and l.endswith("5.90") for l in lines),
                        journal)
        # The reply of the close: receipt number and fiscal receipt number.
        out = r.text().splitlines()
        self.assertRegex(out[-1], r"^\d+,\d+$")

    def test_reply_with_cyrillic_letters_is_converted_back(self):
        r = cmd("--port", "COM5", "\\128")
        self.assertRun(r, 0)
        letters = "".join(chr(c) for c in range(ord("А"), ord("я") + 1))
        self.assertEqual(r.text().strip(), "КОДОВА ТАБЛИЦА: " + letters)

    def test_failures_give_their_message_and_exit_code_1(self):
        cases = [
            # control line, port, command, message, control line that undoes it
            ("off", "COM5", "status", "Няма отговор от устройството.", "on"),
            ("badsum 3", "COM5", "status", "Невалиден отговор от устройството.", None),
            ("paper out", "COM12", "NonfiscalText x", "Хартията свърши.", "paper ok"),
            (None, "COM5", "\\200", "Невалиден код на команда!", None),
            (None, "COM5", "NoSuchWord x", "Непозната команда !", None),
            (None, "COM9", "status", "Грешка при свързване към устройството !", None),
        ]
        sims = {"COM5": SIM_A, "COM12": SIM_B}
        for control, port, command, message, undo in cases:
            with self.subTest(control=control, port=port, command=command):
                if control:
                    sims[port].control(control)
                try:
                    r = cmd("--port", port, command)
                finally:
                    if undo:
                        sims[port].control(undo)
                self.assertRun(r, 1)
                self.assertIn(message, r.text("err"))
                # The printer answers normally again.
                if port in sims:
                    ok = cmd("--port", port, "--status", "status")
                    self.assertRun(ok, 0)

    def test_nak_is_retried_within_three_sends(self):
        SIM_A.control("nak 2")
        r = cmd("--port", "COM5", "--status", "status")
        self.assertRun(r, 0)
        self.assertEqual(r.text().splitlines()[-1], IDLE_STATUS)
        SIM_A.control("nak 3")
        r = cmd("--port", "COM5", "status")
        self.assertRun(r, 1)
        self.assertIn("Няма отговор от устройството.", r.text("err"))

    def test_close_all_closes_an_open_non_fiscal_receipt(self):
        start = SIM_A.journal_size()
        r = cmd("--port", "COM5", "--status", "OpenNonFiscalReceipt", "NonfiscalText проба")
        self.assertRun(r, 0)
        status = r.text().splitlines()[-1].split()
        self.assertEqual(int(status[2], 16) & 0x20, 0x20, r)   # non-fiscal receipt open
        r = cmd("--port", "COM5", "--close-all")
        self.assertRun(r, 0)
        journal = SIM_A.wait_journal("СЛУЖЕБЕН БОН", since=start)
        self.assertIn("проба", journal)
        r = cmd("--port", "COM5", "--status", "status")
        self.assertEqual(int(r.text().splitlines()[-1].split()[2], 16) & 0x28, 0, r)


class NetworkPrinterUnderWine(unittest.TestCase):

    def test_receipt_over_tcp_with_a_wire_trace(self):
        trace = os.path.join(PREFIX.workdir, "cmd-trace.txt")
        start = SIM_NET.journal_size()
        r = cmd("--port", SIM_NET.link, "--trace", wine_prefix.windows_path(trace),
                "OpenFiscalReceipt 1,40729,1", "RegisterItem Мляко\tБ2.10*2", "Total \t",
                "CloseFiscalReceipt")
        self.assertEqual(r.code, 0, r)
        journal = SIM_NET.wait_journal("ФИСКАЛЕН БОН", since=start)
        self.assertRegex(journal, r"Мляко\s+4\.20 Б")
        with open(trace, encoding="utf-8") as f:
            text = f.read()
        self.assertEqual(text.count(" > "), 4, text)
        self.assertEqual(text.count(" < "), 4, text)
        self.assertIn('data "1,*****,1"', text)
        self.assertNotIn("40729", text)

    def test_refused_and_silent_printers_fail_within_the_time_outs(self):
        with socket.socket() as closed:
            closed.bind(("127.0.0.1", 0))
            refused = "tcp://127.0.0.1:%d" % closed.getsockname()[1]
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)  # takes connections, never answers
            silent = "tcp://127.0.0.1:%d" % listener.getsockname()[1]
            for port, message in ((refused, "Грешка при свързване към устройството !"),
                                  (silent, "Няма отговор от устройството.")):
                with self.subTest(port=port):
                    started = time.monotonic()
                    r = cmd("--port", port, "status")
                    elapsed = time.monotonic() - started
                    self.assertEqual(r.code, 1, r)
                    self.assertIn(message, r.text("err"))
                    self.assertLess(elapsed, 3 * 0.512 + 1.5 + 5, "Wine's start-up included")


if __name__ == "__main__":
    run_module([TallerinCmdUnderWine, NetworkPrinterUnderWine], "wine tallerin-cmd tests")
