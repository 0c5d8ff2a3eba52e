"""The Windows installer under Wine: install, registration, use, upgrade, removal.

One prefix goes through the whole life of an installation, step by step in order
(the steps depend on each other). A second fresh prefix runs "Tallerin.exe
/RegServer" so that the installer's registry entries can be compared with the ones
the server writes itself. Kestrell runs from its installed place on the X display
of xvfb-run. The package is the one the Windows build made (TALLERIN_MSI); a second
one of a higher version, from the same programs, is built here for the upgrade.
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))

import wine_prefix as wh  # noqa: E402
from polling import HarnessError, wait_until  # noqa: E402
from runner import run_module  # noqa: E402
from wine_scripts import Vbs, run_vbs  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_MSI = os.path.join(HERE, "..", "..", "packaging", "build-msi.sh")
INSTALL_DIR = r"C:\Program Files\Tallerin"
CLSID = "{14CACA6E-4B2C-4B05-9CC6-145B37E03C27}"
APPID = "{CD73365B-B080-46D4-AC27-7257244EB521}"
LIBID = "{D77A8D86-864F-4110-9DDA-997217FFE29D}"
IID = "{7F9397CB-6EB5-421F-8578-C4D0688E1C73}"
RUN_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
# Everything that registration writes (per-machine classes live under HKLM).
REGISTRATION_KEYS = ["HKLM\\Software\\Classes\\" + k for k in (
    "AppID\\" + APPID, r"AppID\Tallerin.exe", "Tallerin.Morvel", "Tallerin.Morvel.2",
    "CLSID\\" + CLSID, "TypeLib\\" + LIBID, "Interface\\" + IID)] + [
    r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Tallerin"]
PROGRAMS = ("Tallerin.exe", "Kestrell.exe", "tallerin-cmd.exe")


def needs():
    missing = wh.missing(PROGRAMS + ("kestrell-drive.exe",), display=True)
    msi = os.environ.get("TALLERIN_MSI", "")
    if missing is None and not os.path.isfile(msi):
        return "TALLERIN_MSI does not name the built installer: %r" % msi
    return missing


SKIP = needs()


def msi_table(msi, table):
    """Rows of one table of a package, as lists of fields (msiinfo export)."""
    out = subprocess.run(["msiinfo", "export", msi, table], check=True,
                         stdout=subprocess.PIPE).stdout.decode("utf-8")
    return [line.split("\t") for line in out.splitlines()[3:]]


def higher_version(version):
    parts = [int(x) for x in version.split(".")]
    parts[2] += 1   # the installer compares the first three fields
    return ".".join(str(x) for x in parts)


def export_keys(prefix, install_dir):
    """The registration keys exported by `reg export`, one text, the install path
    replaced by <INSTALLDIR>."""
    texts = []
    for i, key in enumerate(REGISTRATION_KEYS):
        path = os.path.join(prefix.workdir, "export%d.reg" % i)
        r = prefix.reg("export", key, wh.windows_path(path), "/y")
        if r.code != 0:
            texts.append("; %s missing\n" % key)
            continue
        with open(path, "rb") as f:
            text = f.read().decode("utf-16").replace("\r\n", "\n")
        texts.append(text.split("\n", 1)[1])   # without the editor's version line
    joined = "".join(texts)
    for form in (install_dir, install_dir.replace("\\", "\\\\")):
        joined = joined.replace(form, "<INSTALLDIR>")
    return joined


class PackageLife(unittest.TestCase):
    prefix = None
    sim = None

    @classmethod
    def setUpClass(cls):
        if SKIP:
            raise unittest.SkipTest(SKIP)
        cls.msi = os.environ["TALLERIN_MSI"]
        cls.version = re.search(r"Tallerin-([\d.]+)\.msi$", cls.msi).group(1)
        cls.reference = cls.reference_registration()
        cls.prefix = wh.WinePrefix("package")
        with cls.prefix.closed_on_error():
            cls.drive_c = os.path.join(cls.prefix.prefix, "drive_c")
            cls.app = os.path.join(cls.drive_c, "Program Files", "Tallerin")
            cls.watch = os.path.join(cls.prefix.workdir, "watch")
            os.makedirs(cls.watch)
            cls.sim = cls.prefix.add_simulator("fp0", "DT000001", "02000001", "123456789")
            cls.prefix.map_ports({"COM5": cls.sim})
            cls.upgrade_version = higher_version(cls.version)
            cls.upgrade_msi = os.path.join(cls.prefix.workdir,
                                           "Tallerin-%s.msi" % cls.upgrade_version)
            subprocess.run(["bash", BUILD_MSI, cls.upgrade_version, "1.0", cls.upgrade_msi] +
                           [wh.find_windows_program(p) for p in PROGRAMS], check=True,
                           stdout=subprocess.DEVNULL)

    @classmethod
    def reference_registration(cls):
        """What "/RegServer" writes for a server in the same place, in a fresh prefix."""
        prefix = wh.WinePrefix("package-regserver")
        try:
            target = os.path.join(prefix.prefix, "drive_c", "Program Files", "Tallerin")
            os.makedirs(target)
            shutil.copy(wh.find_windows_program("Tallerin.exe"), target)
            r = prefix.run(os.path.join(target, "Tallerin.exe"), ["/RegServer"])
            if r.code != 0:
                raise HarnessError("/RegServer failed: %r" % r)
            return export_keys(prefix, INSTALL_DIR)
        finally:
            prefix.close()

    @classmethod
    def tearDownClass(cls):
        if cls.prefix is not None:
            cls.prefix.close(stray_images=("Kestrell.exe", "Tallerin.exe"))

    # -- helpers -----------------------------------------------------------------

    def msiexec(self, *args):
        start = time.monotonic()
        r = self.prefix.run("msiexec", list(args), timeout=300)
        self.assertEqual(r.code, 0, r)
        wh.log("msiexec %s: %.1f s" % (" ".join(args[:1]), time.monotonic() - start))
        return r

    def installed_files(self):
        return sorted(os.listdir(self.app)) if os.path.isdir(self.app) else []

    def shortcuts(self):
        return glob.glob(os.path.join(self.drive_c, "**", "Start Menu", "Programs", "Kestrell.lnk"),
                         recursive=True)

    def fisk_bytes(self):
        with open(os.path.join(self.app, "Fisk.ini"), "rb") as f:
            return f.read()

    def installed_versions(self):
        """DisplayVersion of every installed product named Tallerin."""
        code, text = self.prefix.reg_query(UNINSTALL_KEY)
        versions = []
        for key in re.findall(r"^(HKEY\S*\\\{[0-9A-F-]+\})\s*$", text, re.M):
            values = self.prefix.reg_values(key)
            if values.get("DisplayName") == "Tallerin":
                versions.append(values.get("DisplayVersion"))
        return versions

    # -- the steps, in order ----------------------------------------------------------

    def test_0_tables(self):
        msi = self.msi
        files = {row[2].split("|")[-1] for row in msi_table(msi, "File")}
        self.assertEqual(files, {"Tallerin.exe", "Kestrell.exe", "tallerin-cmd.exe", "ReadMe.txt"})
        props = dict(row[:2] for row in msi_table(msi, "Property"))
        self.assertEqual((props["ProductVersion"], props["ALLUSERS"], props["AUTOSTART"],
                          props["WATCHDIR"]), (self.version, "1", "1", r"C:\BON"))
        components = {row[0]: row for row in msi_table(msi, "Component")}
        self.assertEqual(components["Autostart"][4], 'AUTOSTART <> "0"')
        self.assertEqual(int(components["Settings"][3]) & 16, 16, "Fisk.ini's part is permanent")
        self.assertEqual(msi_table(msi, "IniFile"),
                         [["FiskDirectory", "Fisk.ini", "INSTALLDIR", "FiscPrint", "directory",
                           "[WATCHDIR]", "1", "Settings"]])
        sequence = {row[0] for row in msi_table(msi, "InstallExecuteSequence")}
        self.assertTrue({"WriteIniValues", "WriteRegistryValues", "RemoveExistingProducts",
                         "CreateShortcuts"} <= sequence, sequence)
        self.assertNotIn("RemoveIniValues", sequence)
        self.assertEqual([row[4] for row in msi_table(msi, "Shortcut")], ["[#KestrellExe]"])
        registry = {(row[2], row[3]): row[4] for row in msi_table(msi, "Registry")}
        self.assertEqual(registry[("CLSID\\%s\\LocalServer32" % CLSID, "")], '"[#TallerinExe]"')
        for lcid in ("409", "0"):
            self.assertEqual(registry[("TypeLib\\%s\\1.0\\%s\\win32" % (LIBID, lcid), "")],
                             "[#TallerinExe]")
        self.assertEqual(len(msi_table(msi, "CustomAction")), 0, "no self-registration")
        # The programs in the package carry no debugging symbols.
        unpacked = tempfile.mkdtemp(prefix="tallerin-msi-")
        try:
            subprocess.run(["msiextract", "-C", unpacked, msi], check=True, stdout=subprocess.DEVNULL)
            for name in PROGRAMS:
                found = glob.glob(os.path.join(unpacked, "**", name), recursive=True)
                self.assertEqual(len(found), 1, name)
                sections = subprocess.run(["i686-w64-mingw32-objdump", "-h", found[0]], check=True,
                                          stdout=subprocess.PIPE).stdout.decode()
                self.assertNotIn(".debug_", sections, name)
                self.assertNotIn(".stab", sections, name)
        finally:
            shutil.rmtree(unpacked, ignore_errors=True)

    def test_1_install(self):
        self.msiexec("/i", wh.windows_path(self.msi), "/qn", "WATCHDIR=" + wh.windows_path(self.watch))
        self.assertEqual(self.installed_files(),
                         sorted(["Fisk.ini", "Kestrell.exe", "ReadMe.txt", "Tallerin.exe",
                                 "tallerin-cmd.exe"]))
        self.assertEqual(self.fisk_bytes(), ("[FiscPrint]\r\ndirectory=%s\r\n" %
                                             wh.windows_path(self.watch)).encode())
        self.assertEqual(len(self.shortcuts()), 1)
        self.assertEqual(self.prefix.reg_values(RUN_KEY).get("Kestrell"),
                         '"%s\\Kestrell.exe"' % INSTALL_DIR)
        self.assertEqual(self.installed_versions(), [self.version])

    def test_2_registry_as_regserver_writes_it(self):
        installed = export_keys(self.prefix, INSTALL_DIR)
        self.assertIn('@="\\"<INSTALLDIR>\\\\Tallerin.exe\\""', installed)   # LocalServer32
        for lcid in ("409", "0"):
            self.assertIn("[HKEY_LOCAL_MACHINE\\Software\\Classes\\TypeLib\\%s\\1.0\\%s\\win32]"
                          % (LIBID, lcid), installed)
        self.assertEqual(installed, self.reference)

    def test_3_late_bound_client_prints(self):
        s = Vbs().do("create", 'Set o = CreateObject("Tallerin.Morvel")')
        s.get("devices", "o.devices").do("connect", "o.ConnectToDeviceNumber 0")
        for i, command in enumerate(["OpenNonFiscalReceipt", "NonfiscalText след инсталиране",
                                     "CloseNonFiscalReceipt"]):
            s.get("command%d" % i, 'o.ExecuteCommand("%s")' % command)
        s.raw("Set o = Nothing")
        start = self.sim.journal_size()
        r = run_vbs(self.prefix, s)
        for key in ("create", "connect"):
            self.assertTrue(r[key].ok, r[key])
        self.assertEqual(r["devices"].value, "1")
        for i in range(3):
            self.assertEqual((r["command%d" % i].ok, r["command%d" % i].value), (True, "0"))
        journal = self.sim.wait_journal("СЛУЖЕБЕН БОН", since=start)
        self.assertIn("след инсталиране", journal)
        # The server the client started is the installed one.
        self.assertTrue(any("Program Files" in open("/proc/%d/cmdline" % pid, "rb").read().decode(
            errors="replace") for pid in self.prefix.processes("Tallerin.exe")))

    def test_4_kestrell_from_its_installed_place(self):
        kestrell = os.path.join(self.app, "Kestrell.exe")
        drive = wh.find_windows_program("kestrell-drive.exe")
        # A session begun without a display cannot show windows: a new one with it.
        self.prefix.kill_processes("Tallerin.exe")
        self.prefix.env["DISPLAY"] = os.environ["DISPLAY"]
        self.prefix.restart_server()
        try:
            proc = self.prefix.start(kestrell, cwd=self.app)[0]
            r = self.prefix.run(drive, ["wait", "60"], timeout=90)
            self.assertEqual(r.code, 0, r)
            start = self.sim.journal_size()
            with open(os.path.join(self.watch, "bon0001.txt"), "wb") as f:
                f.write("S,1,1,1,  ;Хляб Добруджа;1.20;2;\r\nT,1,1,1,  ;1;2.40;\r\n".encode("cp1251"))
            wait_until("the sales file in obraboteni", lambda: os.path.exists(
                os.path.join(self.watch, "obraboteni", "bon0001.txt")), 90, 0.2)
            receipt = self.sim.wait_journal("ФИСКАЛЕН БОН", since=start)
            self.assertIn("Хляб Добруджа", receipt)
            self.assertIn("ОБЩА СУМА", receipt)
            self.prefix.run(drive, ["close"], timeout=60)
            proc.wait(60)
        finally:
            self.prefix.kill_processes("Kestrell.exe")
            self.prefix.kill_processes("Tallerin.exe")
            self.prefix.env.pop("DISPLAY", None)
            self.prefix.restart_server()
        # Kestrell wrote its settings at its end, into the installed Fisk.ini.
        self.assertIn(b"ShowAsTrayIcon=", self.fisk_bytes())

    def test_5_upgrade_keeps_changed_fisk_ini(self):
        changed = ("[FiscPrint]\r\ndirectory=D:\\Kasa\\BON\r\noperator=7\r\n"
                   "password=12345\r\nfilemaska=kasa1_\r\n").encode()
        with open(os.path.join(self.app, "Fisk.ini"), "wb") as f:
            f.write(changed)
        self.msiexec("/i", wh.windows_path(self.upgrade_msi), "/qn", "AUTOSTART=0",
                     "WATCHDIR=C:\\Other")
        self.assertEqual(self.installed_versions(), [self.upgrade_version])
        self.assertEqual(self.fisk_bytes(), changed)
        self.assertNotIn("Kestrell", self.prefix.reg_values(RUN_KEY), "AUTOSTART=0")
        self.assertEqual(len(self.shortcuts()), 1)
        self.assertEqual(export_keys(self.prefix, INSTALL_DIR), self.reference)

    def test_6_uninstall_removes_all_but_fisk_ini(self):
        fisk = self.fisk_bytes()
        self.msiexec("/x", wh.windows_path(self.upgrade_msi), "/qn")
        self.assertEqual(self.installed_files(), ["Fisk.ini"])
        self.assertEqual(self.fisk_bytes(), fisk)
        self.assertEqual(self.shortcuts(), [])
        self.assertEqual(self.installed_versions(), [])
        for key in REGISTRATION_KEYS:
            self.assertNotEqual(self.prefix.reg_query(key)[0], 0, key + " is left")
        self.assertNotIn("Kestrell", self.prefix.reg_values(RUN_KEY))
        self.assertTrue(os.path.isfile(os.path.join(self.watch, "obraboteni", "bon0001.txt")),
                        "the sales directories stay")
        s = Vbs().do("create", 'Set o = CreateObject("Tallerin.Morvel")')
        r = run_vbs(self.prefix, s)
        self.assertFalse(r["create"].ok, "the class is gone")


if __name__ == "__main__":
    run_module([PackageLife], "wine_package")
