"""Tallerin.exe under Wine: registration, the command line, the Morvel object through
a late-bound client (Wine's cscript), simulated printers on COM ports, and the
server process's exit code and automatic end."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import wine_prefix  # noqa: E402
from polling import HarnessError  # noqa: E402
from runner import run_module  # noqa: E402
from wine_scripts import Vbs, finish_vbs, run_vbs, run_vbs_interactive, start_vbs  # noqa: E402

PREFIX = None
EXE = None
SIM_A = None
SIM_B = None
SIM_NET = None

E_FAIL = 0x80004005
NOT_CONNECTED = "Серийния интерфейс не инициализиран!"
CONNECT_FAILED = "Грешка при свързване към устройството !"
NO_REPLY = "Няма отговор от устройството."
BAD_REPLY = "Невалиден отговор от устройството."
UNKNOWN_COMMAND = "Непозната команда !"
LETTERS = "".join(chr(c) for c in range(ord("А"), ord("я") + 1))
CODE_TABLE_TEXT = "КОДОВА ТАБЛИЦА: " + LETTERS

PROGID = "Tallerin.Morvel"
EVENT_SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Tallerin"


def vb(text):
    """A VBScript string expression for a Python string (tabs as vbTab)."""
    return " & vbTab & ".join('"%s"' % p.replace('"', '""') for p in text.split("\t"))


def setUpModule():
    global PREFIX, EXE, SIM_A, SIM_B, SIM_NET
    EXE = wine_prefix.find_windows_program("Tallerin.exe")
    if EXE is None:
        raise unittest.SkipTest("Tallerin.exe is not built in %s" % wine_prefix.windows_bin_dir())
    PREFIX = wine_prefix.WinePrefix("server")
    with PREFIX.closed_on_error():
        SIM_A = PREFIX.add_simulator("fpA", serial="ZK100001", fm_serial="44100001",
                                     tax_number="111111111")
        SIM_B = PREFIX.add_simulator("fpB", serial="ZK200002", fm_serial="44200002",
                                     tax_number="222222222")
        SIM_NET = PREFIX.add_simulator("fpNet", serial="ZK300003", fm_serial="44300003",
                                       tax_number="333333333", tcp_listen="127.0.0.1:0")
        r = PREFIX.run(EXE, ["/RegServer"])
        if r.code != 0:
            raise HarnessError("Tallerin.exe /RegServer failed: %r" % r)


def tearDownModule():
    if PREFIX is not None:
        PREFIX.close()


def clsid():
    values = PREFIX.reg_values("HKCR\\%s\\CLSID" % PROGID)
    return values.get("(Default)") or values.get("(По подразбиране)")


def default_value(key):
    values = PREFIX.reg_values(key)
    return values.get("(Default)")


class ServerTestCase(unittest.TestCase):
    """Every test starts with no server running and with its own port mapping
    (the wineserver restart ends every process of the prefix)."""

    ports = {"COM5": "A"}

    def setUp(self):
        PREFIX.kill_processes("Tallerin.exe")
        for sim in (SIM_A, SIM_B):
            sim.control("on")
            sim.control("syn 0")
            sim.control("paper ok")
        sims = {"A": SIM_A, "B": SIM_B}
        self.listed = PREFIX.map_ports({port: sims[s] for port, s in self.ports.items()})

    def tearDown(self):
        PREFIX.kill_processes("Tallerin.exe")

    def assertOk(self, outcome, value=None):
        self.assertTrue(outcome.ok, outcome)
        if value is not None:
            self.assertEqual(outcome.value, value)

    def assertFails(self, outcome, text):
        self.assertFalse(outcome.ok, outcome)
        self.assertEqual(outcome.number, E_FAIL, outcome)
        self.assertEqual(outcome.description, text)


class OnePrinter(ServerTestCase):
    ports = {"COM5": "A"}

    def test_new_object_lists_the_printer_and_is_not_connected(self):
        s = Vbs().do("create", 'Set o = CreateObject("Tallerin.Morvel")')
        s.get("devices", "o.devices")
        for i in (0, 1):
            s.get("deviceserial%d" % i, "o.deviceserial(%d)" % i)
            s.get("memoryserial%d" % i, "o.memoryserial(%d)" % i)
            s.get("taxnumber%d" % i, "o.taxnumber(%d)" % i)
        s.get("iversion", "o.iversion")
        s.get("status", "o.status").get("fmstatus", "o.fmstatus").get("lastresult", "o.lastresult")
        s.get("execute", 'o.ExecuteCommand("status")')
        s.get("errorstate", "o.errorstate").get("isOpen", "o.isOpen").get("closeall", "o.CloseAll")
        s.do("connect_serial", 'o.ConnectToDeviceSerial "ZK100001"')
        s.get("execute_after_serial", 'o.ExecuteCommand("status")')
        r = run_vbs(PREFIX, s)
        self.assertOk(r["create"])
        self.assertOk(r["devices"], "1")
        self.assertEqual(r["devices"].type_name, "Long")
        self.assertOk(r["deviceserial0"], "ZK100001")
        self.assertOk(r["memoryserial0"], "44100001")
        self.assertOk(r["taxnumber0"], "111111111")
        for key in ("deviceserial1", "memoryserial1", "taxnumber1", "lastresult"):
            self.assertOk(r[key], "")
        self.assertOk(r["iversion"], "2, 0, 1, 16")
        self.assertOk(r["status"], "0")
        self.assertOk(r["fmstatus"], "0")
        # Not connected: every member that talks to the printer fails.
        for key in ("execute", "errorstate", "isOpen", "closeall", "execute_after_serial"):
            self.assertFails(r[key], NOT_CONNECTED)
        self.assertOk(r["connect_serial"])
        self.assertEqual(r.code, 0)

    def test_connect_commands_status_and_close_all(self):
        s = Vbs().do("create", 'Set o = CreateObject("Tallerin.Morvel")')
        s.do("connect0", "o.ConnectToDeviceNumber 0")
        s.get("code_table", r'o.ExecuteCommand("\128")').get("code_table_text", "o.lastresult")
        s.get("idle", 'o.ExecuteCommand("status")').get("idle_status", "o.status")
        s.get("idle_fmstatus", "o.fmstatus").get("idle_lastresult", "o.lastresult")
        s.get("idle_errorstate", "o.errorstate").get("idle_isopen", "o.isOpen")
        # A fiscal receipt left open with two sales; CloseAll voids them and closes it.
        for i, cmd in enumerate(["OpenFiscalReceipt 1,40729,1", "RegisterItem Хляб\tБ1.20*2",
                                 "RegisterItem Сирене\tА3.50"]):
            s.get("fiscal%d" % i, "o.ExecuteCommand(%s)" % vb(cmd))
        s.get("fiscal_isopen", "o.isOpen").get("fiscal_status", "o.status")
        s.get("fiscal_closeall", "o.CloseAll").get("after_fiscal_isopen", "o.isOpen")
        # A non-fiscal receipt left open.
        s.get("nonfiscal0", 'o.ExecuteCommand("OpenNonFiscalReceipt")')
        s.get("nonfiscal1", "o.ExecuteCommand(%s)" % vb("NonfiscalText проба на бон"))
        s.get("nonfiscal_isopen", "o.isOpen")
        s.get("nonfiscal_closeall", "o.CloseAll").get("after_nonfiscal_isopen", "o.isOpen")
        s.get("nothing_closeall", "o.CloseAll")
        # A bad index: the failure text, and the object stays connected to entry 0.
        s.do("connect1", "o.ConnectToDeviceNumber 1")
        s.get("after_bad_connect", r'o.ExecuteCommand("\90 0")').get("identity", "o.lastresult")
        s.get("unknown", 'o.ExecuteCommand("NoSuchCommand 1")').get("after_unknown", "o.lastresult")
        s.do("connect_serial", 'o.ConnectToDeviceSerial "nothing"')
        s.get("after_connect_serial", 'o.ExecuteCommand("status")')
        start = SIM_A.journal_size()
        r = run_vbs(PREFIX, s)

        self.assertOk(r["connect0"])
        self.assertOk(r["code_table"], "0")
        self.assertOk(r["code_table_text"], CODE_TABLE_TEXT)
        self.assertOk(r["idle"], "0")
        self.assertOk(r["idle_status"], str(0x808080))
        self.assertOk(r["idle_fmstatus"], str(0x8080))
        self.assertOk(r["idle_lastresult"], "")
        self.assertOk(r["idle_errorstate"], "0")
        self.assertOk(r["idle_isopen"], "0")
        for i in range(3):
            self.assertOk(r["fiscal%d" % i], "0")
        self.assertOk(r["fiscal_isopen"], "1")
        self.assertEqual(int(r["fiscal_status"].value) & 0x080000, 0x080000)
        self.assertOk(r["fiscal_closeall"], "0")
        self.assertOk(r["after_fiscal_isopen"], "0")
        for i in range(2):
            self.assertOk(r["nonfiscal%d" % i], "0")
        self.assertOk(r["nonfiscal_isopen"], "2")
        self.assertOk(r["nonfiscal_closeall"], "0")
        self.assertOk(r["after_nonfiscal_isopen"], "0")
        self.assertOk(r["nothing_closeall"], "0")
        self.assertFails(r["connect1"], CONNECT_FAILED)
        self.assertOk(r["after_bad_connect"], "0")
        self.assertEqual(r["identity"].value.split(",")[-2:], ["ZK100001", "44100001"])
        self.assertFails(r["unknown"], UNKNOWN_COMMAND)
        self.assertOk(r["after_unknown"], r["identity"].value)
        self.assertOk(r["connect_serial"])
        self.assertOk(r["after_connect_serial"], "0")

        journal = SIM_A.wait_journal("СЛУЖЕБЕН БОН", since=start)
        fiscal, _, rest = journal.partition("ФИСКАЛЕН БОН")
        self.assertTrue(rest, journal)
        lines = [l.rstrip() for l in fiscal.splitlines()]
        self.assertTrue(any(l.startswith("Хляб") and l.endswith("2.40 Б") for l in lines), journal)
        self.assertTrue(any(l.startswith("Сирене") and l.endswith("3.50 А") for l in lines), journal)
        # CloseAll voided both groups with its storno lines, in group order.
        storno = [l for l in lines if l.startswith("СТОРНО")]
        self.assertEqual(len(storno), 2, journal)
        self.assertIn("Сторниране категория А", storno[0])
        self.assertTrue(storno[0].endswith("-3.50 А"), storno)
        self.assertIn("Сторниране категория Б", storno[1])
        self.assertTrue(storno[1].endswith("-2.40 Б"), storno)
        self.assertIn("проба на бон", rest)

    def test_link_and_status_failures_reach_the_client(self):
        # Each case is a client of its own: connect, one failing member, and the
        # properties that show what the failed transaction left.
        status_text = lambda *texts: "\r\n" + "".join(t + "\r\n" for t in texts)  # noqa: E731
        cases = [
            ("off", 'o.ExecuteCommand("status")', NO_REPLY, 0, "on"),
            ("off", "o.errorstate", NO_REPLY, 0, "on"),
            ("badsum 3", 'o.ExecuteCommand("status")', BAD_REPLY, 0, None),
            ("paper out", 'o.ExecuteCommand("status")', status_text("Хартията свърши."),
             0x8180A0, "paper ok"),
            ("paper out", "o.isOpen", status_text("Хартията свърши."), 0x8180A0, "paper ok"),
            (None, r'o.ExecuteCommand("\200")', status_text("Невалиден код на команда!"),
             0x8080A2, None),
        ]
        for n, (control, member, text, status, undo) in enumerate(cases):
            with self.subTest(control=control, member=member):
                # Connected first (the server's scan must see the printer), then the
                # fault, then the call.
                s = Vbs().do("create", 'Set o = CreateObject("Tallerin.Morvel")')
                s.do("connect", "o.ConnectToDeviceNumber 0")
                s.get("identity", r'o.ExecuteCommand("\90 0")')
                s.pause("fault%d" % n, PREFIX.workdir)
                s.get("call", member).get("status", "o.status").get("lastresult", "o.lastresult")
                try:
                    r = run_vbs_interactive(
                        PREFIX, s, {"fault%d" % n: lambda: control and SIM_A.control(control)})
                finally:
                    if undo:
                        SIM_A.control(undo)
                self.assertOk(r["identity"], "0")
                self.assertOk(r["connect"])
                self.assertFails(r["call"], text)
                self.assertOk(r["status"], str(status))
                self.assertOk(r["lastresult"], "")
        # With paper out, errorstate reports the summary bit and does not fail.
        s = Vbs().do("create", 'Set o = CreateObject("Tallerin.Morvel")')
        s.do("connect", "o.ConnectToDeviceNumber 0").get("before", "o.errorstate")
        s.pause("paper", PREFIX.workdir).get("errorstate", "o.errorstate")
        s.get("status", "o.status")
        try:
            r = run_vbs_interactive(PREFIX, s, {"paper": lambda: SIM_A.control("paper out")})
        finally:
            SIM_A.control("paper ok")
        self.assertOk(r["before"], "0")
        self.assertOk(r["errorstate"], "1")
        self.assertOk(r["status"], str(0x8180A0))

    def test_rescan_finds_the_printer_again_on_another_port(self):
        s = Vbs().do("create", 'Set o = CreateObject("Tallerin.Morvel")')
        s.do("create_other", 'Set p = CreateObject("Tallerin.Morvel")')
        s.do("connect", "o.ConnectToDeviceNumber 0").do("connect_other", "p.ConnectToDeviceNumber 0")
        s.get("before", 'o.ExecuteCommand("status")')
        s.pause("remap", PREFIX.workdir)
        s.get("rescan", "o.RescanDevices").get("devices", "o.devices")
        s.get("serial0", "o.deviceserial(0)")
        s.get("after", r'o.ExecuteCommand("\90 0")').get("identity", "o.lastresult")
        # The other object's port went with the old list.
        s.get("other_after", 'p.ExecuteCommand("status")')
        s.do("reconnect_other", "p.ConnectToDeviceNumber 0")
        s.get("other_reconnected", 'p.ExecuteCommand("status")')
        moved = []

        def remap():
            PREFIX.remap_port_live("COM5", "COM7", SIM_A)
            moved.append(PREFIX.serial_ports())

        r = run_vbs_interactive(PREFIX, s, {"remap": remap})
        self.assertOk(r["before"], "0")
        self.assertIn("COM7", moved[0])
        self.assertNotIn("COM5", moved[0])
        self.assertOk(r["rescan"], "1")
        self.assertOk(r["devices"], "1")
        self.assertOk(r["serial0"], "ZK100001")
        self.assertOk(r["after"], "0")
        self.assertEqual(r["identity"].value.split(",")[-2:], ["ZK100001", "44100001"])
        self.assertFails(r["other_after"], NOT_CONNECTED)
        self.assertOk(r["reconnect_other"])
        self.assertOk(r["other_reconnected"], "0")


class TwoPrinters(ServerTestCase):
    # COM12 is \Device\Serial11, which the registry lists before \Device\Serial4
    # (COM5): registry order differs from the order of the port numbers.
    ports = {"COM5": "A", "COM12": "B"}

    def expected_order(self):
        by_port = {"COM5": SIM_A, "COM12": SIM_B}
        return [by_port[p] for p in self.listed if p in by_port]

    def test_printers_listed_in_registry_order(self):
        order = self.expected_order()
        self.assertEqual(len(order), 2)
        # The printer listed first answers its probe last.
        order[0].control("syn 600")
        s = Vbs().do("create", 'Set o = CreateObject("Tallerin.Morvel")')
        s.get("devices", "o.devices")
        for i in range(3):
            s.get("serial%d" % i, "o.deviceserial(%d)" % i)
            s.get("memory%d" % i, "o.memoryserial(%d)" % i)
            s.get("tax%d" % i, "o.taxnumber(%d)" % i)
        r = run_vbs(PREFIX, s)
        order[0].control("syn 0")
        self.assertOk(r["devices"], "2")
        for i, sim in enumerate(order):
            self.assertOk(r["serial%d" % i], sim.serial)
            self.assertOk(r["memory%d" % i], sim.fm_serial)
            self.assertOk(r["tax%d" % i], sim.tax_number)
        self.assertOk(r["serial2"], "")

    def test_two_objects_share_one_printer_and_keep_their_own_replies(self):
        first = self.expected_order()[0]
        s = Vbs().do("create1", 'Set o1 = CreateObject("Tallerin.Morvel")')
        s.do("create2", 'Set o2 = CreateObject("Tallerin.Morvel")')
        s.do("create3", 'Set o3 = CreateObject("Tallerin.Morvel")')
        s.do("connect1", "o1.ConnectToDeviceNumber 0").do("connect2", "o2.ConnectToDeviceNumber 0")
        s.do("connect3", "o3.ConnectToDeviceNumber 1")
        s.get("open", 'o1.ExecuteCommand("OpenNonFiscalReceipt")')
        s.get("text1", "o1.ExecuteCommand(%s)" % vb("NonfiscalText първи клиент"))
        s.get("text2", "o2.ExecuteCommand(%s)" % vb("NonfiscalText втори клиент"))
        s.get("id2", r'o2.ExecuteCommand("\90 0")').get("id3", r'o3.ExecuteCommand("\90 0")')
        s.get("result1", "o1.lastresult").get("result2", "o2.lastresult")
        s.get("result3", "o3.lastresult")
        s.get("isopen2", "o2.isOpen").get("close", 'o1.ExecuteCommand("CloseNonFiscalReceipt")')
        s.get("isopen1", "o1.isOpen")
        start = first.journal_size()
        r = run_vbs(PREFIX, s)
        for key in ("open", "text1", "text2", "id2", "id3", "close"):
            self.assertOk(r[key], "0")
        self.assertOk(r["result1"], "")      # o1's last reply: the text line, no data
        self.assertEqual(r["result2"].value.split(",")[-2:], [first.serial, first.fm_serial])
        other = self.expected_order()[1]
        self.assertEqual(r["result3"].value.split(",")[-2:], [other.serial, other.fm_serial])
        self.assertOk(r["isopen2"], "2")
        self.assertOk(r["isopen1"], "0")
        journal = first.wait_journal("СЛУЖЕБЕН БОН", since=start)
        self.assertLess(journal.index("първи клиент"), journal.index("втори клиент"))

    def test_two_client_processes_on_one_printer(self):
        rounds = 15

        def client():
            s = Vbs().do("create", 'Set o = CreateObject("Tallerin.Morvel")')
            s.do("connect", "o.ConnectToDeviceNumber 0")
            s.raw("bad = 0")
            s.raw("For i = 1 To %d" % rounds)
            s.raw(r'  Err.Clear: o.ExecuteCommand "\90 0"')
            s.raw("  If Err.Number <> 0 Then bad = bad + 1")
            s.raw('  If InStr(o.lastresult, ",%s,") = 0 Then bad = bad + 1'
                  % self.expected_order()[0].serial)
            s.raw(r'  Err.Clear: o.ExecuteCommand "\128"')
            s.raw("  If Err.Number <> 0 Then bad = bad + 1")
            s.raw('  If o.lastresult <> "%s" Then bad = bad + 1' % CODE_TABLE_TEXT)
            s.raw("Next")
            s.get("bad", "bad")
            return s

        # The first client starts the server; then two run side by side.
        warm = run_vbs(PREFIX, Vbs().do("create", 'Set o = CreateObject("Tallerin.Morvel")'))
        self.assertOk(warm["create"])
        a = start_vbs(PREFIX, client())
        b = start_vbs(PREFIX, client())
        ra, rb = finish_vbs(a), finish_vbs(b)
        for r in (ra, rb):
            self.assertOk(r["connect"])
            self.assertOk(r["bad"], "0")
        self.assertEqual(len(PREFIX.processes("Tallerin.exe")), 1)


class NetworkPrinter(ServerTestCase):
    """A printer on the network, from the server's settings in the registry."""
    ports = {"COM5": "A"}
    SETTINGS_KEY = r"HKLM\SOFTWARE\Tallerin"

    def setUp(self):
        super().setUp()
        import socket
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.refusing = "tcp://127.0.0.1:%d" % s.getsockname()[1]
        self.trace = os.path.join(PREFIX.workdir, "wire-trace.txt")
        if os.path.exists(self.trace):
            os.remove(self.trace)
        # A printer that refuses the connection is left out like a silent serial port.
        PREFIX.reg("add", self.SETTINGS_KEY, "/v", "NetworkPrinters", "/t", "REG_MULTI_SZ",
                   "/d", self.refusing + "\\0" + SIM_NET.link, "/f")
        PREFIX.reg("add", self.SETTINGS_KEY, "/v", "WireTrace", "/d", wine_prefix.windows_path(self.trace), "/f")

    def tearDown(self):
        super().tearDown()
        PREFIX.reg("delete", self.SETTINGS_KEY, "/f")

    def test_listed_after_the_serial_printer_and_prints_a_receipt(self):
        s = Vbs().do("create", 'Set o = CreateObject("Tallerin.Morvel")')
        s.get("devices", "o.devices")
        for i in range(2):
            s.get("serial%d" % i, "o.deviceserial(%d)" % i).get("tax%d" % i, "o.taxnumber(%d)" % i)
        s.do("connect", "o.ConnectToDeviceNumber 1")
        receipt = ["OpenFiscalReceipt 1,40729,1", "RegisterItem Мляко\tБ2.10*2", "Total \tP5.00",
                   "CloseFiscalReceipt"]
        for i, cmd in enumerate(receipt):
            s.get("receipt%d" % i, "o.ExecuteCommand(%s)" % vb(cmd))
        s.get("identity", r'o.ExecuteCommand("\90 0")').get("identity_text", "o.lastresult")
        serial_start, net_start = SIM_A.journal_size(), SIM_NET.journal_size()
        r = run_vbs(PREFIX, s)

        self.assertOk(r["devices"], "2")
        self.assertOk(r["serial0"], SIM_A.serial)
        self.assertOk(r["serial1"], SIM_NET.serial)
        self.assertOk(r["tax1"], SIM_NET.tax_number)
        self.assertOk(r["connect"])
        for i in range(len(receipt)):
            self.assertOk(r["receipt%d" % i], "0")
        self.assertEqual(r["identity_text"].value.split(",")[-2:], [SIM_NET.serial, SIM_NET.fm_serial])
        journal = SIM_NET.wait_journal("ФИСКАЛЕН БОН", since=net_start)
        self.assertRegex(journal, r"Мляко\s+4\.20 Б")
        self.assertNotIn("Мляко", SIM_A.journal_since(serial_start))

        with open(self.trace, encoding="utf-8") as f:
            trace = f.read()
        self.assertIn("%s ! cannot open" % self.refusing, trace)
        self.assertIn("%s > " % SIM_NET.link, trace)
        self.assertIn("COM5 > ", trace)
        self.assertRegex(trace, r'cmd 0x30 seq 0x.. data "1,\*\*\*\*\*,1"')
        self.assertNotIn("40729", trace)


class Registration(ServerTestCase):
    ports = {"COM5": "A"}

    def registered_state(self):
        """What registration is expected to have written, as found in the registry."""
        cid = clsid()
        state = {
            "progid": default_value("HKCR\\" + PROGID),
            "progid2": default_value("HKCR\\%s.2" % PROGID),
            "clsid": cid,
        }
        if cid:
            state["class"] = default_value("HKCR\\CLSID\\" + cid)
            state["server"] = default_value("HKCR\\CLSID\\%s\\LocalServer32" % cid)
            state["progid_of_class"] = default_value("HKCR\\CLSID\\%s\\ProgID" % cid)
            state["vi_progid"] = default_value("HKCR\\CLSID\\%s\\VersionIndependentProgID" % cid)
            state["appid"] = PREFIX.reg_values("HKCR\\CLSID\\" + cid).get("AppID")
        state["event_source"] = PREFIX.reg_values(EVENT_SOURCE_KEY)
        return state

    def assertRegistered(self):
        st = self.registered_state()
        self.assertEqual(st["progid"], "Morvel Class")
        self.assertEqual(st["progid2"], "Morvel Class")
        self.assertRegex(st["clsid"] or "", r"^\{[0-9A-F-]{36}\}$")
        self.assertEqual(st["class"], "Morvel Class")
        self.assertEqual(st["progid_of_class"], "Tallerin.Morvel.2")
        self.assertEqual(st["vi_progid"], "Tallerin.Morvel")
        # LocalServer32 is a command line: the path may stand in quotes.
        server = st["server"] or ""
        if len(server) > 1 and server[0] == server[-1] == '"':
            server = server[1:-1]
        self.assertEqual(server.lower(), wine_prefix.windows_path(EXE).lower())
        self.assertRegex(st["appid"] or "", r"^\{[0-9A-Fa-f-]{36}\}$")
        appid = PREFIX.reg_values(r"HKCR\AppID\Tallerin.exe").get("AppID")
        self.assertEqual(appid, st["appid"])
        self.assertEqual(default_value("HKCR\\AppID\\" + st["appid"]), "Tallerin")
        ev = st["event_source"]
        self.assertEqual(int(ev.get("TypesSupported", "-1"), 0), 7)
        self.assertEqual(int(ev.get("CategoryCount", "-1"), 0), 1)
        for v in ("EventMessageFile", "CategoryMessageFile"):
            self.assertEqual(ev.get(v, "").lower(), wine_prefix.windows_path(EXE).lower())

    def assertUnregistered(self, cid):
        st = self.registered_state()
        self.assertIsNone(st["progid"])
        self.assertIsNone(st["progid2"])
        self.assertIsNone(st["clsid"])
        code, _ = PREFIX.reg_query("HKCR\\CLSID\\" + cid)
        self.assertNotEqual(code, 0, "the class key is still there")
        self.assertEqual(st["event_source"], {})
        code, _ = PREFIX.reg_query(EVENT_SOURCE_KEY)
        self.assertNotEqual(code, 0, "the event source is still there")

    def test_register_and_unregister_switches(self):
        self.assertRegistered()
        cid = clsid()
        for switch in ["/regserver", "-RegServer", "/RegSrv"]:
            with self.subTest(switch=switch):
                r = PREFIX.run(EXE, ["/UnregServer"])
                self.assertEqual(r.code, 0, r)
                self.assertUnregistered(cid)
                r = PREFIX.run(EXE, [switch])
                self.assertEqual(r.code, 0, r)
                self.assertRegistered()
                # Registration makes the class creatable.
                v = run_vbs(PREFIX, Vbs().do("create", 'Set o = CreateObject("Tallerin.Morvel")')
                                   .get("devices", "o.devices"))
                self.assertOk(v["devices"], "1")
                # A server ended by force stays registered for activation in Wine's
                # service process; a restart of the prefix's processes clears that.
                PREFIX.kill_processes("Tallerin.exe")
                PREFIX.restart_server()
        self.assertFalse(PREFIX.processes("Tallerin.exe"))

    def test_text_after_the_switch_starts_the_server(self):
        cid = clsid()
        r = PREFIX.run(EXE, ["/UnregServer"])
        self.assertEqual(r.code, 0, r)
        try:
            proc, _out, _err = PREFIX.start(EXE, ["/RegServer", "x"])
            # A registration run ends within seconds; a server run stays (no object
            # ever comes, so it never ends by itself).
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and proc.poll() is None:
                time.sleep(0.2)
            self.assertIsNone(proc.poll(), "Tallerin.exe /RegServer x ended: not a server run")
            self.assertUnregistered(cid)
            PREFIX.kill_processes("Tallerin.exe")
            proc.wait(30)
        finally:
            r = PREFIX.run(EXE, ["/RegServer"])
            self.assertEqual(r.code, 0, r)
        self.assertRegistered()


class ServerProcess(ServerTestCase):
    ports = {"COM5": "A", "COM12": "B"}

    def test_exit_code_and_end_50_seconds_after_the_last_release(self):
        cid = clsid()
        local_server = "HKCR\\CLSID\\%s\\LocalServer32" % cid
        path = default_value(local_server)
        # Started by hand, with no switch. So that the client reaches this process and
        # activation does not start a second one, the class points at no program until
        # the client holds its object.
        PREFIX.reg("add", local_server, "/ve", "/d", r"C:\nowhere\none.exe", "/f")
        try:
            # The debugger output shows the interface-request trace.
            server, _out, err_path = PREFIX.start(EXE, extra_env={"WINEDEBUG": "+debugstr"})
            s = Vbs()
            s.raw("HarnessValue = Timer")
            s.raw("Do")
            s.raw('  Err.Clear: Set o = CreateObject("Tallerin.Morvel")')
            s.raw("  If Err.Number = 0 Then Exit Do")
            s.raw("  If Abs(Timer - HarnessValue) > 120 Then Exit Do")
            s.raw("Loop")
            s.do("create", "HarnessValue = o.devices")
            s.get("devices", "o.devices")
            s.do("connect", "o.ConnectToDeviceNumber 0")
            # Held for longer than the 50 s of the monitor; each round of the wait is a
            # status query that the silent printer lets run into its time-outs.
            s.pause("hold", PREFIX.workdir, timeout_s=300, each="HarnessValue = o.errorstate")
            s.raw("Set o = Nothing")
            held = {}

            def hold():
                PREFIX.reg("add", local_server, "/ve", "/d", path, "/f")
                SIM_A.control("off")
                held["since"] = time.monotonic()
                # The object lives: the server must still run after 65 s.
                while time.monotonic() - held["since"] < 65:
                    if proc.poll() is not None:
                        raise HarnessError("the client ended before it was told to")
                    self.assertIsNone(server.poll(), "the server ended while an object lived")
                    time.sleep(0.5)

            handle = start_vbs(PREFIX, s)
            proc, out_path = handle[0], handle[1]
            end = time.monotonic() + 200
            while proc.poll() is None and time.monotonic() < end:
                with open(out_path, "rb") as f:
                    if b"@hold OK" in f.read():
                        break
                time.sleep(0.1)
            hold()
            open(os.path.join(PREFIX.workdir, "go-hold"), "w").close()
            r = finish_vbs(handle, timeout=60)
            released = time.monotonic()
            SIM_A.control("on")
            self.assertOk(r["create"])
            self.assertOk(r["devices"], "2")
            try:
                code = server.wait(180)
            except Exception:
                self.fail("the server did not end within 180 s after the last release")
            after = time.monotonic() - released
            wine_prefix.log("the server ended %.1f s after the last release, exit code %s"
                           % (after, code))
            self.assertGreaterEqual(after, 40, "ended %.0f s after the release" % after)
            self.assertLessEqual(after, 120, "ended %.0f s after the release" % after)
            self.assertEqual(code, 2)
            with open(err_path, "rb") as f:
                trace = f.read().decode("latin-1")
            self.assertIn("CComClassFactory - IClassFactory", trace)
            self.assertRegex(trace, r"Morvel - (IDispatch|IMorvel)\\n")
            # A refused request (by name, or by its identifier when unnamed) ends in " - failed".
            self.assertRegex(trace, r"Morvel - (\w+|\{[0-9A-F-]{36}\}) - failed\\n")
        finally:
            PREFIX.reg("add", local_server, "/ve", "/d", path, "/f")
            SIM_A.control("on")


if __name__ == "__main__":
    run_module([OnePrinter, TwoPrinters, NetworkPrinter, Registration, ServerProcess],
                          "wine Tallerin server tests")
