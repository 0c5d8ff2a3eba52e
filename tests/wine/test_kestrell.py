"""Kestrell.exe under Wine with Xvfb, against the simulated printer on COM5.

The window is worked from outside by kestrell-drive (window messages: WM_SETTEXT,
BM_SETCHECK, WM_COMMAND of a button, the icon's WM_USER + 1, WM_CLOSE) and message
boxes are read and answered the same way. Run under
`xvfb-run -a -s "-screen 0 1024x768x24"`. Each test class has its own prefix.
"""

import os
import shutil
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import kestrell_harness as kh  # noqa: E402
import wine_prefix as wh  # noqa: E402
from door_client import DoorClient, free_port  # noqa: E402
from polling import HarnessError, wait_until  # noqa: E402
from runner import run_module  # noqa: E402
from wine_scripts import Vbs, run_vbs  # noqa: E402

ARTIFACTS = os.environ.get("KESTRELL_ARTIFACTS",
                           os.path.join(os.path.dirname(__file__), "..", "..", "build", "artifacts"))


SKIP = wh.missing(("Kestrell.exe", "kestrell-drive.exe", "Tallerin.exe", "tallerin-cmd.exe"),
                  display=True)


class RigCase(unittest.TestCase):
    """One rig for the whole class."""
    text_table = "printer"
    server = "registered"
    rig = None

    @classmethod
    def setUpClass(cls):
        if SKIP:
            raise unittest.SkipTest(SKIP)
        cls.rig = kh.KestrellRig("kestrell-" + cls.__name__.lower(), text_table=cls.text_table,
                                 server=cls.server)

    @classmethod
    def tearDownClass(cls):
        if cls.rig is not None:
            cls.rig.close()

    def start_connected(self, **fisk):
        self.rig.write_fisk(**fisk)
        self.rig.start()
        return self.rig.wait_state("the window shown after the connection",
                                   lambda s: s["visible"] and s["controls"]["lb1"]["text"] == "DT000001")


class SaleRoadMixin:
    """The road of one sale, for one letter table of the printer."""
    dos_expected = None  # ShowDOSText that the code-table probe decides

    def test_sale_file_becomes_one_receipt_and_is_moved(self):
        rig = self.rig
        state = self.start_connected(VremeZaProverkaMS=200, ShowDOSText=1 - self.dos_expected)
        controls = state["controls"]
        self.assertEqual(state["caption"], "FPPelora")
        self.assertEqual((state["clientWidth"], state["clientHeight"]), (620, 480))
        self.assertEqual(controls["lbInfo"]["text"], "Сер. No ")
        self.assertEqual(controls["lbInfo1"]["text"], "ФП No")
        self.assertEqual(controls["lbInfo2"]["text"], "Булстат")
        self.assertEqual(controls["lb2"]["text"], "02000001")
        self.assertEqual(controls["lb3"]["text"], "<123456789>")
        self.assertEqual(controls["cbDOS"]["checked"], bool(self.dos_expected))
        self.assertFalse(controls["cbDOS"]["visible"])
        self.assertTrue(controls["edPass"]["password"], "the password edit shows it masked")
        self.assertEqual(controls["edPass"]["text"], "40729")

        start = rig.sim.journal_size()
        rig.drop_sales_file("bon0001.txt", kh.sample_sale_lines())
        processed = rig.wait_processed("bon0001.txt")
        self.assertFalse(os.path.exists(os.path.join(rig.watch, "bon0001.txt")))
        expected = ("S,1,1,1,OK;Хляб Добруджа;1.20;2;\r\n"
                    "P,1,1,1,OK;Благодарим Ви!;\r\n"
                    "T,1,1,1,OK;1;2.40;\r\n")
        # Marked lines keep the shop's own letters, whatever table the printer needs.
        self.assertEqual(processed, expected)
        receipt = rig.sim.wait_journal("ФИСКАЛЕН БОН", since=start)
        self.assertIn("Хляб Добруджа", receipt)
        self.assertIn("2.40 Б", receipt)
        self.assertIn("Благодарим Ви!", receipt)
        self.assertIn("ОБЩА СУМА", receipt)
        self.assertEqual(receipt.count("ФИСКАЛЕН БОН"), 1)
        # The receipt's unique sale number: the printer's serial, operator 1's code, the first.
        self.assertIn("УНП: DT000001-0001-0000001", receipt)
        with open(os.path.join(rig.watch, "kestrell", "receipts.csv"), encoding="utf-8") as f:
            ledger = f.read().splitlines()
        self.assertEqual(len(ledger), 2, ledger)  # the header and this receipt
        self.assertIn("DT000001-0001-0000001", ledger[1])
        self.assertIn("bon0001.txt", ledger[1])
        self.assertEqual(rig.boxes(), [])

        if self.text_table == "printer":
            rig.screenshot(os.path.join(ARTIFACTS, "kestrell-main-window.png"))
        rig.stop()
        values, _ = rig.read_fisk()
        self.assertEqual(values["ShowDOSText"], str(self.dos_expected),
                         "the probe's decision is what the end of the run writes")


class SaleRoadPrinterTable(SaleRoadMixin, RigCase):
    text_table = "printer"
    dos_expected = 0


class SaleRoadCp1251Table(SaleRoadMixin, RigCase):
    text_table = "cp1251"
    dos_expected = 1


class WindowAndReports(RigCase):
    """Report buttons, the general error handler, the icon and the bottom buttons."""

    def setUp(self):
        if not self.rig.running():
            self.start_connected(VremeZaProverkaMS=500)

    def click_and_read_journal(self, button, title):
        start = self.rig.sim.journal_size()
        self.rig.drive("click", button)
        return self.rig.sim.wait_journal(title, since=start)

    def test_report_buttons_send_their_commands(self):
        rig = self.rig
        # (settings of the band, button, title the printer prints, row expected, row not)
        cases = [
            ({}, "btnDOBNS", "ДНЕВЕН ОТЧЕТ БЕЗ НУЛИРАНЕ", None, "КРАТЪК"),
            ({}, "btnPO", "ПЕРИОДИЧЕН ОТЧЕТ", None, None),
            ({}, "btnDOSN", "ДНЕВЕН ОТЧЕТ С НУЛИРАНЕ", None, None),
            ({"full": False, "de1": "01.05.2024", "de2": "31.05.2024"}, "btnFP",
             "КРАТЪК ОТЧЕТ НА ФП ПО ДАТИ", "ОТ 010524 ДО 310524", None),
            ({"full": True, "de1": "1.1.2020", "de2": "31.12.2030"}, "btnFP",
             "ПЪЛЕН ОТЧЕТ НА ФП ПО ДАТИ", "ОТ 010120 ДО 311230", None),
            ({"full": False, "edBlock1": "1", "edBlock2": "3"}, "btnFPBlock",
             "КРАТЪК ОТЧЕТ НА ФП ПО БЛОКОВЕ", "ОТ Z № 1 ДО Z № 3", None),
            ({"full": True, "edBlock1": "1", "edBlock2": "1"}, "btnFPBlock",
             "ПЪЛЕН ОТЧЕТ НА ФП ПО БЛОКОВЕ", "Z № 0001", None),
        ]
        for band, button, title, row, absent in cases:
            with self.subTest(button=button, band=band):
                if "full" in band:
                    rig.drive("check", "rg1Full", "1" if band["full"] else "0")
                    rig.drive("check", "rg1Short", "0" if band["full"] else "1")
                for name in ("de1", "de2", "edBlock1", "edBlock2"):
                    if name in band:
                        rig.drive("set", name, band[name])
                part = self.click_and_read_journal(button, title)
                part = part[part.index(title):]
                if row:
                    self.assertIn(row, part)
                if absent:
                    self.assertNotIn(absent, part.split("\n")[0])
                self.assertEqual(rig.boxes(), [], "a successful report shows nothing")

    def test_errors_are_shown_in_an_error_box_and_the_program_goes_on(self):
        rig = self.rig
        start = rig.sim.journal_size()
        rig.drive("set", "de1", "32.13.2024")
        rig.drive("click", "btnFP")
        rig.expect_box("'32.13.2024' is not a valid date")
        rig.drive("set", "de1", "01.05.2024")

        rig.sim.control("paper out")
        try:
            rig.drive("click", "btnPO")
            box = rig.wait_box()
            self.assertIn("Хартията свърши", kh.utf8_box_text(box),
                          "the server's description reaches the error box")
            rig.answer("ok", box)
        finally:
            rig.sim.control("paper ok")
        self.assertNotIn("ПЕРИОДИЧЕН ОТЧЕТ", rig.sim.journal_since(start))
        # Still working: the same button prints now.
        self.click_and_read_journal("btnPO", "ПЕРИОДИЧЕН ОТЧЕТ")

    def test_icon_clicks_and_hide_button(self):
        rig = self.rig
        rig.wait_state("shown", lambda s: s["visible"])
        rig.drive("icon", "left")
        rig.wait_state("hidden by a left click", lambda s: not s["visible"])
        rig.drive("icon", "left")
        rig.wait_state("shown by the next left click", lambda s: s["visible"])
        rig.drive("click", "btnHide")
        rig.wait_state("hidden by Минимизирай до икона", lambda s: not s["visible"])
        rig.drive("icon", "left")
        rig.wait_state("shown", lambda s: s["visible"])

        rig.drive("icon", "right")
        rig.expect_box("Желаете ли да затворите Brenvik?", answer="no")
        self.assertTrue(rig.running())
        rig.state()
        rig.drive("icon", "right")
        rig.expect_box("Желаете ли да затворите Brenvik?", answer="yes")
        rig.wait_ended()
        # The end of the run wrote the window-state store in the Windows directory.
        with open(rig.state_store_path(), "rb") as f:
            store = f.read().decode("ascii", errors="replace")
        self.assertIn("Left=", store)
        self.assertIn("cbIkona_Checked=", store)


class SettingsAndStartUp(RigCase):
    """Fisk.ini through the window; receipts left open at start-up; no polling at 0 ms."""

    def tearDown(self):
        # Each test starts its own Kestrell; one that failed midway must not leave it
        # running for the next, which would then meet "another copy".
        if self.rig.running():
            self.rig.stop()

    def test_settings_saved_by_the_button_and_at_the_end(self):
        rig = self.rig
        self.start_connected(VremeZaProverkaMS=700, operator=1)
        other = os.path.join(rig.workdir, "other")
        os.makedirs(other)
        rig.drive("set", "de", wh.windows_path(other))
        rig.drive("set", "edOperator", "3")
        rig.drive("set", "edPass", "1234")
        rig.drive("check", "cbPAzi", "1")
        rig.drive("click", "BitBtn1")
        rig.no_box_for(0.5)
        # The click is posted: the window saves when it handles it, which a loaded machine
        # may not have done yet.
        def saved():
            return rig.read_fisk()[0].get("directory") == wh.windows_path(other)

        try:
            wait_until("Fisk.ini written by the save button", saved, timeout=30)
        except HarnessError:
            pass  # the assertion below says what the file holds
        values, order = rig.read_fisk()
        self.assertEqual(values["directory"], wh.windows_path(other))
        self.assertEqual(values["operator"], "3")
        self.assertEqual(values["password"], "1234", "Fisk.ini keeps the password as typed")
        self.assertEqual(values["PaziObraboteniFajlove"], "1")
        self.assertEqual(values["VremeZaProverkaMS"], "700")
        # Typed without pressing the button: reaches the file at the end of the run.
        rig.drive("set", "edFilePatern", "bon")
        rig.drive("set", "edVreme", "900")
        values, _ = rig.read_fisk()
        self.assertEqual(values["filemaska"], "")
        rig.stop()
        values, order = rig.read_fisk()
        self.assertEqual(values["filemaska"], "bon")
        self.assertEqual(values["VremeZaProverkaMS"], "900")
        self.assertEqual([k for k in order if k not in ("directory", "VremeZaProverkaMS", "operator")],
                         ["ShowAsTrayIcon", "ShowDOSText", "PaziObraboteniFajlove", "password",
                          "filemaska"])

    def test_tray_icon_start_shows_only_the_icon(self):
        rig = self.rig
        rig.write_fisk(ShowAsTrayIcon=1, ShowDOSText=1)
        rig.start()
        # The probe (the printer's own letters: no DOS table) is the last step before
        # the window would be shown.
        rig.wait_state("connected and probed",
                       lambda s: s["controls"]["lb1"]["text"] == "DT000001"
                       and not s["controls"]["cbDOS"]["checked"])
        rig.no_box_for(1.0)
        state = rig.state()
        self.assertFalse(state["visible"], "with ShowAsTrayIcon=1 only the icon shows")
        self.assertTrue(state["controls"]["cbIkona"]["checked"])
        rig.drive("icon", "left")
        rig.wait_state("shown by a left click", lambda s: s["visible"])
        rig.drive("icon", "left")
        rig.wait_state("hidden by the next left click", lambda s: not s["visible"])
        rig.stop()

    def test_saved_tray_setting_survives_hiding_and_showing_the_window(self):
        rig = self.rig
        # A first run ends with cbIkona clear: the window-state store keeps that.
        self.start_connected(ShowAsTrayIcon=0)
        rig.stop()
        self.start_connected(ShowAsTrayIcon=0)
        rig.drive("check", "cbIkona", "1")
        rig.drive("click", "BitBtn1")
        rig.no_box_for(0.5)
        values, _ = rig.read_fisk()
        self.assertEqual(values["ShowAsTrayIcon"], "1")
        rig.drive("click", "btnHide")
        rig.wait_state("hidden", lambda s: not s["visible"])
        rig.drive("icon", "left")
        state = rig.wait_state("shown again", lambda s: s["visible"])
        self.assertTrue(state["controls"]["cbIkona"]["checked"],
                        "showing the window brought back the state of the previous run")
        rig.stop()
        values, _ = rig.read_fisk()
        self.assertEqual(values["ShowAsTrayIcon"], "1", "the saved setting was lost at the end")

    def test_zero_interval_processes_nothing_until_a_positive_value_is_typed(self):
        rig = self.rig
        self.start_connected(VremeZaProverkaMS=0)
        rig.drop_sales_file("bon0100.txt", kh.sample_sale_lines())
        waiting = os.path.join(rig.watch, "bon0100.txt")
        end = time.monotonic() + 3
        while time.monotonic() < end:  # a stretch of time in which ticks would have come
            self.assertTrue(os.path.exists(waiting), "processed although the interval is 0")
            time.sleep(0.2)
        rig.drive("set", "edVreme", "200")
        rig.wait_processed("bon0100.txt")
        values, _ = rig.read_fisk()
        self.assertEqual(values["VremeZaProverkaMS"], "0", "typing does not save")
        rig.stop()

    def open_receipt_with_a_client(self, commands):
        vbs = Vbs()
        vbs.do("create", 'Set p = CreateObject("Tallerin.Morvel")')
        vbs.do("connect", "p.ConnectToDeviceNumber 0")
        for i, command in enumerate(commands):
            vbs.get("cmd%d" % i, "p.ExecuteCommand(%s)" % command)
        vbs.get("open", "p.isOpen")
        vbs.do("release", "Set p = Nothing")
        result = run_vbs(self.rig.prefix, vbs)
        for i in range(len(commands)):
            self.assertTrue(result["cmd%d" % i].ok, result["cmd%d" % i])
        self.assertTrue(result["open"].ok and int(result["open"].value) > 0, result["open"])

    def test_receipts_left_open_are_closed_at_start_up(self):
        rig = self.rig
        # (receipt, VBScript expressions of the commands that leave it open, its end)
        cases = [
            ("non-fiscal", ['"OpenNonFiscalReceipt"', '"NonfiscalText Забравен"'],
             "СЛУЖЕБЕН БОН"),
            ("fiscal", ['"OpenFiscalReceipt 1,40729,1"', '"RegisterItem Мляко" & Chr(9) & "Б1.50"'],
             "ФИСКАЛЕН БОН"),
        ]
        for name, commands, closing in cases:
            with self.subTest(receipt=name):
                if rig.running():
                    rig.stop()
                self.open_receipt_with_a_client(commands)
                start = rig.sim.journal_size()
                self.start_connected(VremeZaProverkaMS=1000)
                rig.sim.wait_journal(closing, since=start)
                rig.no_box_for(1.0)  # closed: no "Отворен е бон!"
                self.assertEqual(rig.state()["controls"]["lb1"]["text"], "DT000001")
        rig.stop()


class AbruptEnd(RigCase):
    def test_ended_right_after_payment_and_started_again_prints_one_receipt(self):
        rig = self.rig
        # A second's pause after each line: the end comes between the payment and the close.
        self.start_connected(VremeZaProverkaMS=100, sleep=1000)
        start = rig.sim.journal_size()
        rig.drop_sales_file("bon1.txt", kh.sample_sale_lines())
        rig.sim.wait_journal("В БРОЙ", since=start)
        for pid in rig.prefix.processes("Kestrell.exe"):
            os.kill(pid, signal.SIGKILL)
        rig.wait_ended(30)
        rig.kestrell = None
        self.assertNotIn("ФИСКАЛЕН БОН", rig.sim.journal_since(start), "closed before the end")
        self.assertTrue(os.path.exists(os.path.join(rig.watch, "bon1.txt")))

        self.start_connected(VremeZaProverkaMS=100)
        written = rig.wait_processed("bon1.txt")
        printed = rig.sim.wait_journal("ФИСКАЛЕН БОН", since=start)
        self.assertEqual(printed.count("ФИСКАЛЕН БОН"), 1, printed)
        self.assertEqual(printed.count("Хляб Добруджа"), 1, printed)
        self.assertNotIn("СТОРНО", printed)
        self.assertEqual([line.split(";")[0][-2:] for line in written.split("\r\n")[:-1]],
                         ["OK", "OK", "OK"])
        rig.no_box_for(1.0)
        rig.stop()


class PrinterAway(RigCase):
    def test_a_printer_that_stops_answering_is_told_once_and_waited_for(self):
        rig = self.rig
        self.start_connected(VremeZaProverkaMS=100, sleep=500)
        start = rig.sim.journal_size()
        rig.drop_sales_file("bon1.txt", kh.sample_sale_lines())
        rig.sim.wait_journal("Хляб Добруджа", since=start)
        rig.sim.control("off")
        box = rig.wait_box(30)
        self.assertIn("Касата не е готова", kh.utf8_box_text(box))
        time.sleep(3)  # many passes meanwhile: no second box
        self.assertEqual(len(rig.boxes()), 1)
        rig.sim.control("on")
        # Printing goes on while the box is still open.
        rig.wait_processed("bon1.txt", timeout=30)
        rig.answer("ok", box)
        printed = rig.sim.journal_since(start)
        self.assertEqual(printed.count("ФИСКАЛЕН БОН"), 1, printed)
        self.assertEqual(printed.count("Хляб Добруджа"), 1, printed)
        rig.no_box_for(1.0)
        rig.stop()


class Queue(RigCase):
    def setUp(self):
        if not self.rig.running():
            # A long polling interval: files are printed because the directory change
            # wakes a pass, not because a tick came.
            self.start_connected(VremeZaProverkaMS=60000)

    def test_a_rejected_files_box_does_not_hold_up_the_next_file(self):
        rig = self.rig
        start = rig.sim.journal_size()
        rig.drop_sales_file("bon1-bad.txt", ["S,1,1,1,  ;Хляб;1.20;2;", "T,1,1,1,  ;1;2.4x;"])
        box = rig.wait_box(30)
        text = kh.utf8_box_text(box)
        for part in ("bon1-bad.txt", "ред 2", "2.4x", "otkazani"):
            self.assertIn(part, text)
        self.assertTrue(os.path.exists(os.path.join(rig.watch, "otkazani", "bon1-bad.txt")))
        # The box stays open while the next file arrives and prints.
        time.sleep(0.5)
        rig.drop_sales_file("bon2-good.txt", kh.sample_sale_lines())
        rig.wait_processed("bon2-good.txt", timeout=20)
        self.assertEqual([b["hwnd"] for b in rig.boxes()], [box["hwnd"]], "the one box, still open")
        rig.answer("ok", box)
        printed = rig.sim.journal_since(start)
        self.assertEqual(printed.count("ФИСКАЛЕН БОН"), 1, printed)
        self.assertNotIn("2.4x", printed)
        rig.no_box_for(1.0)

    def write_in_place(self, name, chunks):
        """Writes a sales file where it is watched, as a cash register does: (seconds to
        wait, code page 1251 text) one after another, the file open all the while."""
        with open(os.path.join(self.rig.watch, name), "wb") as f:
            for pause, text in chunks:
                time.sleep(pause)
                f.write(text.encode("cp1251"))
                f.flush()

    def test_files_written_in_place_print_without_a_box(self):
        rig = self.rig
        start = rig.sim.journal_size()
        sale, text, total = (line + "\r\n" for line in kh.sample_sale_lines())
        # The sale line first, its T line half a second later.
        self.write_in_place("bon3-lines.txt", [(0, sale + text), (0.5, total)])
        rig.wait_processed("bon3-lines.txt", timeout=10)
        # Made empty, written a second later.
        self.write_in_place("bon4-empty-first.txt", [(0, ""), (1.0, sale + text + total)])
        rig.wait_processed("bon4-empty-first.txt", timeout=10)
        printed = rig.sim.journal_since(start)
        self.assertEqual(printed.count("ФИСКАЛЕН БОН"), 2, printed)
        self.assertEqual(printed.count("Хляб Добруджа"), 2, printed)
        rig.no_box_for(1.0)


class RestartMeetsSilence(RigCase):
    def test_killed_mid_receipt_and_started_against_a_silent_printer(self):
        rig = self.rig
        items = ["Хляб %d" % n for n in range(1300, 1306)]
        lines = ["S,1,1,1,  ;%s;1.%02d;1;" % (item, i) for i, item in enumerate(items)]
        lines.append("T,1,1,1,  ;1;50.00;")
        # No ShowDOSText: the probe decides the code table.
        rig.write_fisk(VremeZaProverkaMS=100, sleep=400)
        rig.start()
        rig.wait_state("connected", lambda s: s["controls"]["lb1"]["text"] == "DT000001")
        start = rig.sim.journal_size()
        rig.drop_sales_file("bon1.txt", lines)
        rig.sim.wait_journal(items[1], since=start)
        for pid in rig.prefix.processes("Kestrell.exe"):
            os.kill(pid, signal.SIGKILL)
        rig.wait_ended(30)
        rig.kestrell = None
        rig.sim.control("silent 3")
        rig.start()
        printed_names = rig.wait_processed("bon1.txt")
        receipt = rig.sim.wait_journal("ФИСКАЛЕН БОН", since=start)
        self.assertEqual(receipt.count("ФИСКАЛЕН БОН"), 1, receipt)
        for item in items:
            self.assertEqual(receipt.count(item), 1, "%r in\n%s" % (item, receipt))
        self.assertNotIn("СТОРНО", receipt)
        self.assertIn("S,1,1,1,OK;" + items[5], printed_names)
        state = rig.wait_state("the identity shown",
                               lambda s: s["controls"]["lb1"]["text"] == "DT000001")
        self.assertEqual(state["controls"]["lb3"]["text"], "<123456789>")
        self.assertFalse(state["controls"]["cbDOS"]["checked"])
        # The not-ready notice, if the silence was met, is one box; nothing else.
        for box in rig.boxes():
            self.assertIn("Касата не е готова", kh.utf8_box_text(box))
            rig.answer("ok", box)
        rig.stop()


class HttpDoor(RigCase):
    """Kestrell.exe's HTTP door on the loopback, asked from Linux."""

    def test_serves_the_printer_and_prints_a_posted_receipt(self):
        rig = self.rig
        port = free_port()
        # A long polling interval: the posted task wakes a pass, no tick does.
        self.start_connected(VremeZaProverkaMS=60000, HttpListen="127.0.0.1:%d" % port)
        door = DoorClient(port)

        listed = wait_until("the door to list the printer", lambda: door.listing("dt000001"), 60)
        self.assertEqual(listed["dt000001"]["fiscalMemorySerialNumber"], "02000001")
        start = rig.sim.journal_size()
        status, answer = door.post("/printers/dt000001/receipt?taskId=wine-1", {
            "items": [{"type": "sale", "text": "Хляб от Wine", "quantity": 2, "unitPrice": 1.20,
                       "taxGroup": 2}],
            "payments": [{"paymentType": "cash", "amount": 5.00}]}, timeout=45)
        self.assertEqual(status, 200, answer)
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(answer["uniqueSaleNumber"], "DT000001-0001-0000001")
        receipt = rig.sim.wait_journal("ФИСКАЛЕН БОН", since=start)
        self.assertEqual(receipt.count("Хляб от Wine"), 1, receipt)
        self.assertIn("УНП: DT000001-0001-0000001", receipt)
        self.assertEqual(door.get("/printers/taskinfo?id=wine-1")[1]["result"]["receiptNumber"],
                         answer["receiptNumber"])
        self.assertEqual(rig.boxes(), [])
        rig.stop()


class ServerNotRegistered(RigCase):
    server = "unregistered"

    def test_yes_registers_and_the_same_run_connects_and_prints(self):
        rig = self.rig
        code, _ = rig.prefix.reg_query(r"HKCR\Tallerin.Morvel\CLSID")
        self.assertNotEqual(code, 0, "the server is registered before the test")
        rig.write_fisk(VremeZaProverkaMS=200)
        rig.start()
        rig.expect_box("Модула за фискалния принтер не е инсталиран!", answer="yes")
        # Tallerin.exe lies under "Program Files" (a blank in the path); started with
        # the quoted path, a TAB and /regserver, it registers itself, and the bridge
        # waits for that before it connects.
        def outcome():
            boxes = rig.boxes() if rig.running() else ["ended"]
            if boxes:
                return boxes
            s = rig.state()
            return "connected" if s["controls"]["lb1"]["text"] == "DT000001" else None
        self.assertEqual(kh.poll("the start-up to end", outcome, 90, 0.3), "connected")
        code, _ = rig.prefix.reg_query(r"HKCR\Tallerin.Morvel\CLSID")
        self.assertEqual(code, 0, "the server is not registered")
        start = rig.sim.journal_size()
        rig.drop_sales_file("bon0001.txt", kh.sample_sale_lines())
        rig.wait_processed("bon0001.txt")
        receipt = rig.sim.wait_journal("ФИСКАЛЕН БОН", since=start)
        self.assertIn("Хляб Добруджа", receipt)
        self.assertIn("ОБЩА СУМА", receipt)
        self.assertEqual(rig.boxes(), [])
        rig.stop()


class ServerMissing(RigCase):
    server = "missing"

    def test_answers_no_and_yes(self):
        rig = self.rig
        rig.write_fisk()
        missing = wh.windows_path(os.path.join(rig.app, "Tallerin.exe"))
        # In place of the server, a program that ends with code 2 on "/regserver".
        failing = wh.find_windows_program("tallerin-cmd.exe")
        for answer, expected, program in [
                ("no", [], None),
                ("yes", ["Неуспешно инсталиране - " + missing + " липсва! "], None),
                ("yes", ["Неуспешно инсталиране - регистрацията завърши с грешка 0x00000002! "],
                 failing)]:
            with self.subTest(answer=answer, program=program):
                if program:
                    shutil.copy(program, os.path.join(rig.app, "Tallerin.exe"))
                rig.start()
                rig.expect_box("Модула за фискалния принтер не е инсталиран!", answer=answer)
                for text in expected:
                    box = rig.wait_box()
                    self.assertEqual(kh.utf8_box_text(box), text)
                    rig.answer("ok", box)
                rig.expect_box("Неуспешна връзка с касата!")
                rig.wait_ended()


if __name__ == "__main__":
    run_module([SaleRoadPrinterTable, SaleRoadCp1251Table, WindowAndReports,
                   SettingsAndStartUp, AbruptEnd, PrinterAway, Queue, RestartMeetsSilence,
                   ServerNotRegistered, ServerMissing, HttpDoor], "wine_kestrell")
