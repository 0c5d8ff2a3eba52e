"""An early-bound client of Tallerin.exe under Wine: early-bound-client.exe, built
from the server's own generated header, creates the object out of process, asks for
IMorvel by QueryInterface and calls it through the vtable against a simulated
printer on COM5; the type library's registry keys that make this work, and their
removal by /UnregServer."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
import wine_prefix  # noqa: E402
from polling import HarnessError  # noqa: E402
from runner import run_module  # noqa: E402

PREFIX = None
EXE = None
CLIENT = None
SIM = None

S_OK = 0
E_FAIL = 0x80004005
E_NOINTERFACE = 0x80004002
REGDB_E_CLASSNOTREG = 0x80040154

IDL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "server",
                   "resources", "tallerin.idl")


def idl_uuid(before):
    """The uuid of the IDL block that ends with the text `before`."""
    with open(IDL, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"uuid\(([0-9A-Fa-f-]{36})\)[^\[]*?\]\s*" + re.escape(before), text)
    if m is None:
        raise HarnessError("no uuid before %r in %s" % (before, IDL))
    return "{%s}" % m.group(1).upper()


IID_IMORVEL = idl_uuid("interface IMorvel")
LIBID = idl_uuid("library TallerinLib")
TYPELIB_KEY = "HKCR\\TypeLib\\" + LIBID
INTERFACE_KEY = "HKCR\\Interface\\" + IID_IMORVEL


def setUpModule():
    global PREFIX, EXE, CLIENT, SIM
    EXE = wine_prefix.find_windows_program("Tallerin.exe")
    CLIENT = wine_prefix.find_windows_program("early-bound-client.exe")
    if EXE is None or CLIENT is None:
        raise unittest.SkipTest("Tallerin.exe or early-bound-client.exe is not built in %s"
                                % wine_prefix.windows_bin_dir())
    PREFIX = wine_prefix.WinePrefix("early-binding")
    with PREFIX.closed_on_error():
        SIM = PREFIX.add_simulator("fp", serial="ZK500005", fm_serial="44500005",
                                   tax_number="555555555")
        PREFIX.map_ports({"COM5": SIM})


def tearDownModule():
    if PREFIX is not None:
        PREFIX.close()


class ClientRun:
    """The lines of one early-bound-client run, by step name."""

    def __init__(self, result):
        self.result = result
        self.steps = {}
        self.executes = []
        self.ended = False
        for line in result.text().splitlines():
            fields = line.split("\t")
            if fields[0] == "end":
                self.ended = True
            elif fields[0] == "execute":
                self.executes.append(fields[1:])
            elif fields[0]:
                self.steps[fields[0]] = fields[1:]

    def hr(self, step):
        if step not in self.steps:
            raise AssertionError("no %s line: %r" % (step, self.result))
        return int(self.steps[step][0], 16)


def unescape(field):
    return re.sub(rb"\\x([0-9A-F]{2})", lambda m: bytes([int(m.group(1), 16)]),
                  field.encode("utf-8")).decode("utf-8")


class EarlyBoundClient(unittest.TestCase):
    def setUp(self):
        r = PREFIX.run(EXE, ["/RegServer"])
        self.assertEqual(r.code, 0, r)
        SIM.control("on")

    def tearDown(self):
        # A server ended by force stays registered for activation until the prefix's
        # processes restart.
        PREFIX.kill_processes("Tallerin.exe")
        PREFIX.restart_server()

    def run_client(self, *args):
        r = PREFIX.run(CLIENT, list(args), timeout=120)
        if r.code is None:
            raise HarnessError("early-bound-client timed out: %r" % r)
        return ClientRun(r)

    def test_library_registered_under_its_locale_and_the_neutral_one(self):
        path = wine_prefix.windows_path(EXE).lower()
        for lcid in ("409", "0"):
            with self.subTest(lcid=lcid):
                values = PREFIX.reg_values("%s\\1.0\\%s\\win32" % (TYPELIB_KEY, lcid))
                self.assertEqual(values.get("(Default)", "").lower(), path)
        typelib = PREFIX.reg_values(INTERFACE_KEY + "\\TypeLib")
        self.assertEqual(typelib.get("(Default)", "").upper(), LIBID)

    def test_vtable_calls_across_the_process_boundary(self):
        start = SIM.journal_size()
        run = self.run_client("0", r"\90 0", "OpenNonFiscalReceipt",
                              "NonfiscalText ранно свързване", "CloseNonFiscalReceipt",
                              "NoSuchCommand 1")
        self.assertTrue(run.ended, run.result)
        self.assertEqual(run.result.code, 0, run.result)
        self.assertEqual(run.hr("create"), S_OK)
        self.assertEqual(run.hr("IMorvel"), S_OK)
        self.assertEqual(run.steps["devices"], ["00000000", "1"])
        self.assertEqual(run.steps["connect"], ["00000000", "-"])
        identity, opened, text, closed, refused = run.executes
        self.assertEqual(identity[:2], ["00000000", "0"])
        self.assertEqual(unescape(identity[2]).split(",")[-2:], ["ZK500005", "44500005"])
        for step in (opened, text, closed):
            self.assertEqual(step[:2], ["00000000", "0"], step)
        # A refused command: the failure HRESULT arrives through the vtable; the
        # description does not (Wine does not carry the error information of a
        # vtable call across processes; late-bound clients get it in EXCEPINFO).
        self.assertEqual(int(refused[0], 16), E_FAIL, refused)
        self.assertEqual(refused[3], "-", refused)
        journal = SIM.wait_journal("СЛУЖЕБЕН БОН", since=start)
        self.assertIn("ранно свързване", journal)

    def test_connect_to_a_missing_device_fails(self):
        run = self.run_client("3")
        self.assertTrue(run.ended, run.result)
        self.assertEqual(int(run.steps["connect"][0], 16), E_FAIL, run.result)

    def test_without_the_neutral_locale_key_the_interface_is_refused(self):
        r = PREFIX.reg("delete", "%s\\1.0\\0" % TYPELIB_KEY, "/f")
        self.assertEqual(r.code, 0, r)
        run = self.run_client("0")
        self.assertEqual(run.hr("create"), S_OK)
        self.assertEqual(run.hr("IMorvel"), E_NOINTERFACE)
        self.assertEqual(run.result.code, 1)

    def test_unregister_leaves_no_type_library_keys(self):
        r = PREFIX.run(EXE, ["/UnregServer"])
        self.assertEqual(r.code, 0, r)
        for key in (TYPELIB_KEY, INTERFACE_KEY):
            with self.subTest(key=key):
                code, out = PREFIX.reg_query(key)
                self.assertNotEqual(code, 0, "%s is still there:\n%s" % (key, out))
        PREFIX.restart_server()
        run = self.run_client("0")
        self.assertEqual(run.hr("create"), REGDB_E_CLASSNOTREG)


if __name__ == "__main__":
    run_module([EarlyBoundClient], "wine early-bound client tests")
