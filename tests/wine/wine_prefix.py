"""A private 32-bit Wine prefix for the tests of the Windows programs.

One WinePrefix per test module, in a temporary directory: created with wineboot,
ended with `wineserver -k` and deleted at the end. It runs Windows programs with a
time limit (output through files), finds and ends its own processes by their
process ids, reads and writes its registry, and maps COM ports to the
pseudo-terminals of simulated printers (tests/support/simulator.py). Scripts for
Wine's `cscript` are in wine_scripts.py.

Paths come from the environment (set by CTest):
  TALLERIN_WINDOWS_BIN_DIR   build directory of the Windows programs
  TALLERIN_SIM               the fiscal-printer-sim program
  WINE_TEST_KEEP=1           keep the prefix and the work directory (debugging)
  WINE_TEST_DEBUG=channels   WINEDEBUG for the Windows programs (default -all)
Standard library only; tests/support must be on sys.path.
"""

import contextlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from polling import HarnessError, wait_until
from simulator import Simulator, program_from_environment

DEFAULT_TIMEOUT = 120.0


def log(*parts):
    print("[wine]", *parts, file=sys.stderr, flush=True)


def windows_bin_dir():
    d = os.environ.get("TALLERIN_WINDOWS_BIN_DIR", "")
    if not d:
        raise HarnessError("TALLERIN_WINDOWS_BIN_DIR is not set")
    return d


def find_windows_program(name):
    """The first file called `name` below the Windows build directory, or None."""
    for root, _dirs, files in os.walk(windows_bin_dir()):
        if "CMakeFiles" in root:
            continue
        for f in files:
            if f.lower() == name.lower():
                return os.path.join(root, f)
    return None


def missing(programs, display=False):
    """Why a test module cannot run, or None: the first of the Windows `programs`
    not built, no simulator program, or (with `display`) no X display."""
    try:
        for name in programs:
            if find_windows_program(name) is None:
                return "%s is not built" % name
        program_from_environment()
    except HarnessError as e:
        return str(e)
    if display and not os.environ.get("DISPLAY"):
        return "no X display (run under xvfb-run)"
    return None


def windows_path(unix_path):
    """The path as Wine sees it through drive Z:."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


class RunResult:
    def __init__(self, args, code, out, err, seconds):
        self.args = args
        self.code = code          # exit code, or None after a time-out
        self.out = out            # bytes
        self.err = err            # bytes
        self.seconds = seconds

    def text(self, stream="out", encoding="utf-8"):
        data = self.out if stream == "out" else self.err
        return data.decode(encoding, errors="replace").replace("\r\n", "\n")

    def __repr__(self):
        return "RunResult(%r, code=%r, out=%r, err=%r, %.1fs)" % (
            self.args, self.code, self.out[-2000:], self.err[-2000:], self.seconds)


class WinePrefix:
    """A private 32-bit Wine prefix in a temporary directory, with its simulators."""

    def __init__(self, label="wine-test"):
        self.workdir = tempfile.mkdtemp(prefix="tallerin-%s-" % label)
        self.prefix = os.path.join(self.workdir, "prefix")
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": self.prefix,
            "WINEARCH": "win32",
            "WINEDEBUG": os.environ.get("WINE_TEST_DEBUG", "-all"),
            # Code page 1251 as the ANSI code page of the Windows programs.
            "LC_ALL": "bg_BG.UTF-8",
            "WINEDLLOVERRIDES": "mscoree,mshtml=",   # no installer dialogs
        })
        # Console programs and the automation server need no display.
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.simulators = []
        self._file_no = 0
        start = time.monotonic()
        r = self._run_unix(["wineboot", "-i"], timeout=300)
        if r.code != 0:
            raise HarnessError("wineboot failed: %r" % r)
        self.wait_server()
        self.boot_seconds = time.monotonic() - start
        log("prefix %s ready in %.1f s" % (self.prefix, self.boot_seconds))

    # -- processes ----------------------------------------------------------------

    def numbered_path(self, kind):
        """A new path in the work directory, KIND followed by a number that counts up
        (the caller adds the extension)."""
        self._file_no += 1
        return os.path.join(self.workdir, "%s%d" % (kind, self._file_no))

    def _spawn(self, args, kind, cwd=None, extra_env=None):
        """Starts a command with the prefix's environment (plus `extra_env`); output
        through files, not pipes, because a Windows program may start processes (an
        automation server) that inherit its standard handles and outlive it. Returns
        (Popen, out path, err path)."""
        base = self.numbered_path(kind)
        out_path, err_path = base + ".out", base + ".err"
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            proc = subprocess.Popen(args, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                    env=dict(self.env, **(extra_env or {})),
                                    cwd=cwd or self.workdir)
        return proc, out_path, err_path

    @staticmethod
    def collect(proc, out_path, err_path, timeout, start):
        """Waits for the process (killed after `timeout`; code None then) and reads
        its output files."""
        try:
            code = proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            code = None
        with open(out_path, "rb") as f:
            out = f.read()
        with open(err_path, "rb") as f:
            err = f.read()
        return RunResult(proc.args, code, out, err, time.monotonic() - start)

    def _run_unix(self, args, timeout=DEFAULT_TIMEOUT, cwd=None):
        """Runs a command with the prefix's environment to its end."""
        start = time.monotonic()
        proc, out_path, err_path = self._spawn(args, "run", cwd)
        return self.collect(proc, out_path, err_path, timeout, start)

    def start(self, program, args=(), cwd=None, extra_env=None):
        """Starts a Windows program in the background; returns (Popen, out path, err path).
        `extra_env` adds to the prefix's environment for this program only."""
        return self._spawn(["wine", program] + list(args), "bg", cwd, extra_env)

    def run(self, program, args=(), timeout=DEFAULT_TIMEOUT, cwd=None):
        """Runs a Windows program (a path, or a builtin such as "reg") to its end."""
        return self._run_unix(["wine", program] + list(args), timeout=timeout, cwd=cwd)

    def wait_server(self, timeout=120):
        r = self._run_unix(["wineserver", "-w"], timeout=timeout)
        if r.code is None:
            raise HarnessError("wineserver -w did not return")

    def restart_server(self):
        """Ends every process of the prefix and its wineserver; the next program starts
        a new one (which maps the serial ports afresh)."""
        self._run_unix(["wineserver", "-k"], timeout=60)
        self.wait_server()

    def processes(self, image=None):
        """Unix process ids of this prefix's Windows processes, optionally only those
        whose command line names `image` (case-insensitive)."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    environ = f.read().split(b"\0")
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    cmdline = f.read().replace(b"\0", b" ").decode("utf-8", errors="replace")
            except OSError:
                continue
            if ("WINEPREFIX=" + self.prefix).encode() not in environ:
                continue
            if image is None or image.lower() in cmdline.lower():
                found.append(int(entry))
        return found

    def kill_processes(self, image):
        """Ends this prefix's processes of `image` by their process ids."""
        pids = self.processes(image)
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if pids:
            log("ended stray %s processes %s" % (image, pids))
        return pids

    def wait_processes_gone(self, image, timeout=60):
        wait_until("the end of %s" % image, lambda: not self.processes(image), timeout,
                   interval=0.2)

    # -- registry -----------------------------------------------------------------

    def reg(self, *args, timeout=60):
        return self.run("reg", list(args), timeout=timeout)

    def reg_query(self, key, value=None):
        """(exit code, output text) of `reg query`."""
        args = ["query", key] + (["/v", value] if value is not None else [])
        r = self.reg(*args)
        return r.code, r.text("out", "cp866")

    def reg_values(self, key):
        """{name: data} of the values of a key ({} when it is missing)."""
        code, text = self.reg_query(key)
        values = {}
        if code != 0:
            return values
        for line in text.splitlines():
            m = re.match(r"^\s{4}(.*?)\s{4}(REG_\w+)\s{4}(.*)$", line)
            if m is None:
                m2 = re.match(r"^\s{4}(.*?)\s{4}(REG_\w+)\s*$", line)
                if m2:
                    values[m2.group(1)] = ""
                continue
            values[m.group(1)] = m.group(3)
        return values

    def serial_ports(self):
        """The COM port names under SERIALCOMM in the order the registry lists them."""
        code, text = self.reg_query(r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM")
        ports = []
        for line in text.splitlines():
            m = re.match(r"^\s+\S+\s+REG_SZ\s+(\S+)\s*$", line)
            if m:
                ports.append(m.group(1))
        return ports

    # -- serial ports and simulators ----------------------------------------------

    def add_simulator(self, name, serial, fm_serial="44000001", tax_number="123456789",
                      text_table="printer", extra_args=(), tcp_listen=None):
        """Starts a simulated printer with a control FIFO in the work directory; with
        `tcp_listen` ("127.0.0.1:0") a printer on the network instead of a pty."""
        sim = Simulator(program_from_environment(), self.workdir, name,
                        transport="tcp" if tcp_listen else "pty", listen=tcp_listen,
                        control=True, serial=serial, fm_serial=fm_serial,
                        tax_number=tax_number, text_table=text_table, extra_args=extra_args)
        self.simulators.append(sim)
        return sim

    def map_ports(self, mapping):
        """Maps COM ports to pseudo-terminals ({"COM5": simulator or slave path}) and
        removes every other mapping of ours; restarts wineserver so that Wine creates
        the ports and lists them under SERIALCOMM. Ends every process of the prefix."""
        wanted = {}
        for port, target in mapping.items():
            wanted[port.upper()] = target.pty if isinstance(target, Simulator) else target
        ports_key = r"HKLM\Software\Wine\Ports"
        for name in self.reg_values(ports_key):
            if name.upper().startswith("COM") and name.upper() not in wanted:
                self.reg("delete", ports_key, "/v", name, "/f")
                self._remove_dosdevice(name)
        for port, path in wanted.items():
            r = self.reg("add", ports_key, "/v", port, "/d", path, "/f")
            if r.code != 0:
                raise HarnessError("reg add %s failed: %r" % (port, r))
        self.restart_server()
        listed = self.serial_ports()
        missing = [p for p in wanted if p not in listed]
        if missing:
            raise HarnessError("Wine did not list %s under SERIALCOMM: %s" % (missing, listed))
        return listed

    def _remove_dosdevice(self, port):
        link = os.path.join(self.prefix, "dosdevices", port.lower())
        if os.path.islink(link):
            os.unlink(link)

    def remap_port_live(self, old_port, new_port, target):
        """Moves a printer from one COM port to another while Wine runs (no wineserver
        restart, so a running server keeps running): the device link, the SERIALCOMM
        value that Wine made for it, and the Ports entry for later restarts."""
        path = target.pty if isinstance(target, Simulator) else target
        old_port, new_port = old_port.upper(), new_port.upper()
        serialcomm = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"
        for name, data in self.reg_values(serialcomm).items():
            if data.upper() == old_port:
                self.reg("delete", serialcomm, "/v", name, "/f")
        self._remove_dosdevice(old_port)
        os.symlink(path, os.path.join(self.prefix, "dosdevices", new_port.lower()))
        number = int(new_port[3:])
        r = self.reg("add", serialcomm, "/v", "\\Device\\Serial%d" % (number - 1), "/d",
                     new_port, "/f")
        if r.code != 0:
            raise HarnessError("reg add SERIALCOMM failed: %r" % r)
        ports_key = r"HKLM\Software\Wine\Ports"
        self.reg("delete", ports_key, "/v", old_port, "/f")
        self.reg("add", ports_key, "/v", new_port, "/d", path, "/f")

    # -- end ----------------------------------------------------------------------

    @contextlib.contextmanager
    def closed_on_error(self):
        """For the preparation of a prefix (simulators, ports, registration): when
        the block fails, closes the prefix (its wineserver, its simulators) and lets
        the error through."""
        try:
            yield self
        except BaseException:
            self.close()
            raise

    def close(self, stray_images=("Tallerin.exe",)):
        for image in stray_images:
            self.kill_processes(image)
        for sim in self.simulators:
            sim.stop()
        try:
            self._run_unix(["wineserver", "-k"], timeout=60)
        except Exception as e:  # the prefix goes away anyway
            log("wineserver -k: %s" % e)
        if os.environ.get("WINE_TEST_KEEP"):
            log("kept %s" % self.workdir)
        else:
            shutil.rmtree(self.workdir, ignore_errors=True)
