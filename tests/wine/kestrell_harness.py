"""Kestrell under Wine: a private prefix with a simulated printer on COM5, the
programs copied into their own directory, and kestrell-drive to work the main window
by window messages (read controls and message boxes, click, type, answer).

Built on wine_prefix (prefix, simulators, serial ports); adds the display, Wine's
virtual desktop (window frames and a notification area), Fisk.ini, sales files and
screenshots. Needs an X display (run under xvfb-run). Standard library only.
"""

import json
import os
import shutil
import subprocess
import time

import wine_prefix as wh
from bridge_files import drop_file, write_fisk_ini
from polling import HarnessError, wait_until as poll

log = wh.log

DESKTOP_SIZE = "1024x768"


def utf8_box_text(box):
    return "\n".join(box.get("texts", []))


class KestrellRig:
    """One prefix, one simulator on COM5 and an application directory.

    server:  "registered" (Tallerin.exe beside Kestrell.exe and registered),
             "unregistered" (beside it, not registered), "missing" (neither)."""

    def __init__(self, label, text_table="printer", server="registered", sim_args=()):
        if not os.environ.get("DISPLAY"):
            raise HarnessError("no X display: run under xvfb-run")
        self.prefix = wh.WinePrefix(label)
        self.kestrell = None
        with self.prefix.closed_on_error():
            self.prefix.env["DISPLAY"] = os.environ["DISPLAY"]
            self.workdir = self.prefix.workdir
            # Wine's virtual desktop: frames, a taskbar and a notification area.
            self.prefix.reg("add", r"HKCU\Software\Wine\Explorer", "/v", "Desktop", "/d",
                            "Default", "/f")
            self.prefix.reg("add", r"HKCU\Software\Wine\Explorer\Desktops", "/v", "Default",
                            "/d", DESKTOP_SIZE, "/f")
            self.sim = self.prefix.add_simulator("fp0", "DT000001", "02000001", "123456789",
                                                 text_table=text_table, extra_args=sim_args)
            self.prefix.map_ports({"COM5": self.sim})
            self.app = os.path.join(self.workdir, "Program Files", "Kasa")
            os.makedirs(self.app)
            self.watch = os.path.join(self.workdir, "watch")
            os.makedirs(self.watch)
            for name in ("Kestrell.exe", "kestrell-drive.exe") + (
                    ("Tallerin.exe",) if server != "missing" else ()):
                found = wh.find_windows_program(name)
                if found is None:
                    raise HarnessError("%s is not built" % name)
                shutil.copy(found, self.app)
            self.server_path = os.path.join(self.app, "Tallerin.exe")
            if server == "registered":
                r = self.prefix.run(self.server_path, ["/RegServer"])
                if r.code != 0:
                    raise HarnessError("Tallerin /RegServer failed: %r" % r)

    # -- files ------------------------------------------------------------------

    @property
    def fisk_path(self):
        return os.path.join(self.app, "Fisk.ini")

    def write_fisk(self, **values):
        """Fisk.ini with the watched directory and the given keys (code page 1251)."""
        values.setdefault("directory", wh.windows_path(self.watch))
        write_fisk_ini(self.fisk_path, values)

    def read_fisk(self):
        """{key: value} of the section FiscPrint, and the keys in file order."""
        with open(self.fisk_path, "rb") as f:
            text = f.read().decode("cp1251")
        values, order = {}, []
        for line in text.splitlines():
            if "=" in line and not line.startswith("["):
                k, v = line.split("=", 1)
                values[k] = v
                order.append(k)
        return values, order

    def state_store_path(self):
        return os.path.join(self.prefix.prefix, "drive_c", "windows", "brenvik")

    def drop_sales_file(self, name, lines):
        """Writes a sales file (code page 1251, CR LF) whole into the watched directory:
        written beside it first, then renamed in."""
        drop_file(("\r\n".join(lines) + "\r\n").encode("cp1251"), self.watch, name,
                  os.path.join(self.workdir, name + ".part"))

    def processed_path(self, name):
        return os.path.join(self.watch, "obraboteni", name)

    def wait_processed(self, name, timeout=60):
        path = self.processed_path(name)
        poll("%s in obraboteni" % name, lambda: os.path.exists(path), timeout, 0.1)
        with open(path, "rb") as f:
            return f.read().decode("cp1251")

    # -- the program --------------------------------------------------------------

    def start(self, wait_window=True):
        self.kestrell = self.prefix.start(os.path.join(self.app, "Kestrell.exe"), cwd=self.app)
        if wait_window:
            self.drive("wait", "60", timeout=90)
        return self.kestrell

    def running(self):
        return self.kestrell is not None and self.kestrell[0].poll() is None

    def wait_ended(self, timeout=60):
        proc = self.kestrell[0]
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError("Kestrell did not end within %d s" % timeout)
        return proc.returncode

    def drive(self, *args, timeout=60):
        """Runs kestrell-drive; its JSON lines as a list. Raises on its error line."""
        r = self.prefix.run(os.path.join(self.app, "kestrell-drive.exe"), list(args),
                            timeout=timeout)
        if r.code is None:
            raise HarnessError("kestrell-drive %s timed out" % (args,))
        results = []
        for line in r.text().splitlines():
            line = line.strip()
            if line.startswith("{"):
                results.append(json.loads(line))
        if any("error" in x for x in results) or r.code != 0:
            raise HarnessError("kestrell-drive %s: %r" % (args, results or r))
        return results

    def state(self):
        return self.drive("state")[0]

    def wait_state(self, what, check, timeout=60):
        """Polls the window's state until check(state) is true; returns that state."""
        def probe():
            s = self.state()
            return s if check(s) else None
        return poll(what, probe, timeout, 0.2)

    def boxes(self):
        """The open message boxes; none once the program has ended."""
        try:
            return self.drive("boxes")
        except HarnessError as e:
            if "no main window" in str(e):
                return []
            raise

    def wait_box(self, timeout=60):
        """The first message box that opens."""
        return poll("a message box", lambda: (self.boxes() or [None])[0], timeout, 0.2)

    def answer(self, which, box=None, timeout=30):
        """Answers a message box (the first open one unless given) and waits until it
        is gone."""
        box = box or self.wait_box()
        self.drive("answer", which, str(box["hwnd"]))
        poll("the message box to close",
             lambda: all(b["hwnd"] != box["hwnd"] for b in self.boxes()), timeout, 0.2)

    def expect_box(self, text, answer="ok", timeout=60):
        """Waits for a message box, checks its text, answers it; returns the box."""
        box = self.wait_box(timeout)
        shown = utf8_box_text(box)
        if text not in shown:
            raise AssertionError("message box %r, expected %r" % (shown, text))
        self.answer(answer, box)
        return box

    def no_box_for(self, seconds):
        """Checks that no message box opens for a while (used after actions whose
        success shows nothing)."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            boxes = self.boxes()
            if boxes:
                raise AssertionError("unexpected message box %r" % boxes)
            time.sleep(0.2)

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        cmd = "xwd -root -display '%s' | convert xwd:- '%s'" % (os.environ["DISPLAY"], path)
        r = subprocess.run(cmd, shell=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if r.returncode != 0 or not os.path.exists(path):
            raise HarnessError("screenshot failed: %s" % r.stderr.decode(errors="replace"))
        return path

    def stop(self, timeout=60):
        """Closes Kestrell through its window (its end writes the settings)."""
        if self.running():
            for box in self.boxes():
                log("box left open at the end: %r" % box)
                self.drive("answer", "ok", str(box["hwnd"]))
            self.drive("close")
            self.wait_ended(timeout)

    def close(self):
        try:
            if self.running():
                try:
                    self.stop(30)
                except Exception as e:
                    log("stop: %s" % e)
        finally:
            self.prefix.close(stray_images=("Kestrell.exe", "Tallerin.exe"))


def sample_sale_lines():
    """A sale, a text and a total line (header: type and four fields, the fifth the
    two-character status)."""
    return [
        "S,1,1,1,  ;Хляб Добруджа;1.20;2;",
        "P,1,1,1,  ;Благодарим Ви!;",
        "T,1,1,1,  ;1;2.40;",
    ]
