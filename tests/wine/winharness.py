"""End-to-end test harness: Windows programs under Wine, printers on pseudo-terminals.

One WinePrefix per test module: a private 32-bit prefix in a temporary directory,
ended with `wineserver -k` and deleted at the end. Simulated fiscal printers run as
`fiscal-printer-sim` processes on pseudo-terminals that Wine maps to COM ports.
Windows programs run with a time limit; VBScript clients run through Wine's own
`cscript`, a real late-bound automation client.

Paths come from the environment (set by CTest):
  TALLERIN_WINDOWS_BIN_DIR   build directory of the Windows programs
  TALLERIN_SIM               the fiscal-printer-sim program
  WINE_TEST_KEEP=1           keep the prefix and the work directory (debugging)
  WINE_TEST_DEBUG=channels   WINEDEBUG for the Windows programs (default -all)
Standard library only.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Output of the VBScript clients: the harness escapes every value inside the script,
# so that what crosses the console is plain ASCII whatever code page Wine writes in.
_MARK = "@"
_END = "@@end"

DEFAULT_TIMEOUT = 120.0


class HarnessError(Exception):
    """The harness itself could not do what a test asked (not a finding about the program)."""


def log(*parts):
    print("[wine]", *parts, file=sys.stderr, flush=True)


def _deadline_poll(what, check, timeout, interval=0.05):
    """Calls check() until it returns something true; raises HarnessError after timeout s."""
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() >= end:
            raise HarnessError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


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


def simulator_path():
    p = os.environ.get("TALLERIN_SIM", "")
    if not p or not os.access(p, os.X_OK):
        raise HarnessError("TALLERIN_SIM does not name the simulator program: %r" % p)
    return p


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


class Simulator:
    """One fiscal-printer-sim on a pseudo-terminal, with its journal and control FIFO;
    with `tcp_listen` ("127.0.0.1:0") a printer on the network instead, whose port
    name is `tcp`."""

    def __init__(self, workdir, name, serial, fm_serial, tax_number, text_table="printer",
                 extra_args=(), tcp_listen=None):
        self.name = name
        self.serial = serial
        self.fm_serial = fm_serial
        self.tax_number = tax_number
        self.link = os.path.join(workdir, name + ".pty")
        self.journal = os.path.join(workdir, name + ".journal")
        self.control_path = os.path.join(workdir, name + ".ctl")
        self.stdout_path = os.path.join(workdir, name + ".out")
        self.stderr_path = os.path.join(workdir, name + ".err")
        self.pty = None
        self.tcp = None
        where = ["--tcp-listen", tcp_listen] if tcp_listen else ["--pty-link", self.link]
        args = [simulator_path()] + where + ["--journal", self.journal,
                "--control", self.control_path, "--serial", serial, "--fm-serial", fm_serial,
                "--tax-number", tax_number, "--text-table", text_table] + list(extra_args)
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(args, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        try:
            first = _deadline_poll("the first line of simulator " + name, self._read_pty, 30)
            if tcp_listen:
                self.tcp = "tcp://" + first
            else:
                self.pty = first
            # The control FIFO exists before the PTY line is printed.
            _deadline_poll("the control FIFO of " + name,
                           lambda: os.path.exists(self.control_path), 30)
        except Exception:
            self.stop()
            raise

    def _read_pty(self):
        if self.proc.poll() is not None:
            raise HarnessError("simulator %s ended with %s: %s" % (
                self.name, self.proc.returncode, self.stderr_text()))
        with open(self.stdout_path, "rb") as f:
            first = f.readline().decode()
        if first.endswith("\n") and (first.startswith("PTY ") or first.startswith("TCP ")):
            return first[4:].strip()
        return None

    def stderr_text(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("utf-8", errors="replace")
        except OSError:
            return ""

    def control(self, line, timeout=30):
        """Sends one control line and waits until the simulator has taken it."""
        def open_fifo():
            try:
                return os.open(self.control_path, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                return None
        ack = "fiscal-printer-sim: control: " + line + "\n"
        before = self.stderr_text().count(ack)
        fd = _deadline_poll("a reader on " + self.control_path, open_fifo, timeout)
        try:
            os.write(fd, (line + "\n").encode())
        finally:
            os.close(fd)
        _deadline_poll("the simulator to take %r" % line,
                       lambda: self.stderr_text().count(ack) > before, timeout)

    def journal_text(self):
        try:
            with open(self.journal, "rb") as f:
                return f.read().decode("utf-8")
        except FileNotFoundError:
            return ""

    def journal_size(self):
        try:
            return os.path.getsize(self.journal)
        except FileNotFoundError:
            return 0

    def journal_since(self, offset):
        return self.journal_text().encode("utf-8")[offset:].decode("utf-8")

    def wait_journal(self, needle, timeout=30, since=0):
        """Waits until the journal (from byte `since`) holds `needle`; returns that part."""
        def check():
            part = self.journal_since(since)
            return part if needle in part else None
        return _deadline_poll("%r in the journal of %s" % (needle, self.name), check, timeout)

    def running(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class VbsOutcome:
    """What one step of a generated script gave: a value or an automation error."""

    def __init__(self, ok, type_name, value, number, description):
        self.ok = ok
        self.type_name = type_name
        self.value = value
        self.number = number            # Err.Number as an unsigned 32-bit value
        self.description = description

    def __repr__(self):
        if self.ok:
            return "OK(%s %r)" % (self.type_name, self.value)
        return "ERR(%08X %r)" % (self.number, self.description)


def _unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x":
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
            out += {"\\": b"\\", "r": b"\r", "n": b"\n", "t": b"\t"}[n]
            i += 2
            continue
        out += c.encode("ascii")
        i += 1
    return out.decode("cp1251", errors="replace")


class VbsResult:
    def __init__(self, run, code, steps, lines):
        self.run = run
        self.code = code
        self.steps = steps    # key -> VbsOutcome
        self.lines = lines    # other output lines, in order

    def __getitem__(self, key):
        if key not in self.steps:
            raise KeyError("%s: no such step in the output; script output:\n%s" % (
                key, self.run.text("out", "cp866")))
        return self.steps[key]

    def __contains__(self, key):
        return key in self.steps


# Put at the start of every script: the output helpers.
_VBS_PRELUDE = r'''
Function HarnessEsc(v)
  Dim s, i, c, a, r
  If IsNull(v) Then
    s = ""
  ElseIf IsObject(v) Then
    s = "(object)"
  Else
    s = CStr(v)
  End If
  r = ""
  For i = 1 To Len(s)
    c = Mid(s, i, 1)
    a = Asc(c)
    If c = "\" Then
      r = r & "\\"
    ElseIf a = 13 Then
      r = r & "\r"
    ElseIf a = 10 Then
      r = r & "\n"
    ElseIf a = 9 Then
      r = r & "\t"
    ElseIf a < 32 Or a > 126 Then
      r = r & "\x" & Right("0" & Hex(a), 2)
    Else
      r = r & c
    End If
  Next
  HarnessEsc = r
End Function

Sub HarnessPut(key, value, number, description)
  If number <> 0 Then
    WScript.Echo "@" & key & " ERR " & Right("0000000" & Hex(number), 8) & " " & HarnessEsc(description)
  Else
    WScript.Echo "@" & key & " OK " & TypeName(value) & " " & HarnessEsc(value)
  End If
End Sub

Function HarnessFileExists(path)
  HarnessFileExists = CreateObject("Scripting.FileSystemObject").FileExists(path)
End Function

On Error Resume Next
Dim HarnessValue, HarnessStart
'''


class Vbs:
    """Builds a VBScript client. Every step records its value or its automation error
    under a key; the script ends with a marker line and WScript.Quit, so that a
    script that dies half-way (Wine's cscript prints nothing and exits 0 then) is told
    apart from one that ran to its end."""

    def __init__(self):
        self._lines = []
        self._keys = set()

    def _key(self, key):
        if not re.fullmatch(r"[A-Za-z0-9_.\-]+", key) or key in self._keys:
            raise HarnessError("bad or repeated step key %r" % key)
        self._keys.add(key)
        return key

    def raw(self, code):
        self._lines.append(code)
        return self

    def get(self, key, expression):
        """Records the value of an expression (or its error)."""
        self._key(key)
        self._lines += ["Err.Clear", "HarnessValue = Empty",
                        "HarnessValue = " + expression,
                        'HarnessPut "%s", HarnessValue, Err.Number, Err.Description' % key]
        return self

    def do(self, key, statement):
        """Records whether a statement (a call, a Set ...) failed."""
        self._key(key)
        self._lines += ["Err.Clear", statement,
                        'HarnessPut "%s", Empty, Err.Number, Err.Description' % key]
        return self

    def echo(self, text):
        self._lines.append('WScript.Echo "%s"' % text.replace('"', '""'))
        return self

    def wait_for_file(self, unix_path, timeout_s=120, each=None):
        """Makes the script wait until the file exists (Wine's cscript has no working
        WScript.Sleep): a hand-shake point for the harness. `each` is a statement run
        on every round (something that blocks a while spares the processor). Gives up
        after timeout_s."""
        p = windows_path(unix_path).replace('"', '""')
        self._lines += [
            "HarnessStart = Timer",
            'Do Until HarnessFileExists("%s")' % p,
            "  If Abs(Timer - HarnessStart) > %d Then Exit Do" % timeout_s]
        if each:
            self._lines += ["  Err.Clear", "  " + each]
        self._lines += ["Loop", "Err.Clear"]
        return self

    def pause(self, key, go_dir, timeout_s=120, each=None):
        """A step `key` that reports itself and then waits for the harness
        (WinePrefix.run_vbs_interactive) to do its part."""
        self._key(key)
        self._lines.append('HarnessPut "%s", "pause", 0, ""' % key)
        return self.wait_for_file(os.path.join(go_dir, "go-" + key), timeout_s, each)

    def source(self, exit_code=0):
        body = [_VBS_PRELUDE] + self._lines + [
            'WScript.Echo "%s"' % _END, "WScript.Quit %d" % exit_code]
        return "\r\n".join(l.replace("\n", "\r\n") for l in body) + "\r\n"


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
        self._script_no = 0
        start = time.monotonic()
        r = self._run_unix(["wineboot", "-i"], timeout=300)
        if r.code != 0:
            raise HarnessError("wineboot failed: %r" % r)
        self.wait_server()
        self.boot_seconds = time.monotonic() - start
        log("prefix %s ready in %.1f s" % (self.prefix, self.boot_seconds))

    # -- processes ----------------------------------------------------------------

    def _spawn(self, args, kind, cwd=None, extra_env=None):
        """Starts a command with the prefix's environment (plus `extra_env`); output
        through files, not pipes, because a Windows program may start processes (an
        automation server) that inherit its standard handles and outlive it. Returns
        (Popen, out path, err path)."""
        self._script_no += 1
        out_path = os.path.join(self.workdir, "%s%d.out" % (kind, self._script_no))
        err_path = os.path.join(self.workdir, "%s%d.err" % (kind, self._script_no))
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            proc = subprocess.Popen(args, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                    env=dict(self.env, **(extra_env or {})),
                                    cwd=cwd or self.workdir)
        return proc, out_path, err_path

    @staticmethod
    def _collect(proc, out_path, err_path, timeout, start):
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
        return self._collect(proc, out_path, err_path, timeout, start)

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
        _deadline_poll("the end of %s" % image, lambda: not self.processes(image), timeout,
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
        sim = Simulator(self.workdir, name, serial, fm_serial, tax_number, text_table,
                        extra_args, tcp_listen)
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

    # -- VBScript -----------------------------------------------------------------

    def run_vbs(self, script, timeout=DEFAULT_TIMEOUT, exit_code=0, require_end=True):
        """Runs a Vbs through Wine's cscript. The file is written in code page 1251
        (the ANSI code page under LC_ALL=bg_BG.UTF-8), which is how cscript reads it."""
        self._script_no += 1
        path = os.path.join(self.workdir, "script%d.vbs" % self._script_no)
        source = script.source(exit_code) if isinstance(script, Vbs) else script
        with open(path, "wb") as f:
            f.write(source.encode("cp1251"))
        r = self.run("cscript", ["//nologo", windows_path(path)], timeout=timeout)
        return self.parse_vbs(r, require_end)

    def start_vbs(self, script, exit_code=0):
        """Starts a Vbs in the background; finish it with finish_vbs()."""
        self._script_no += 1
        path = os.path.join(self.workdir, "script%d.vbs" % self._script_no)
        with open(path, "wb") as f:
            f.write(script.source(exit_code).encode("cp1251"))
        proc, out_path, err_path = self.start("cscript", ["//nologo", windows_path(path)])
        return (proc, out_path, err_path, time.monotonic())

    def finish_vbs(self, handle, timeout=DEFAULT_TIMEOUT, require_end=True):
        proc, out_path, err_path, start = handle
        r = self._collect(proc, out_path, err_path, timeout, start)
        return self.parse_vbs(r, require_end)

    def run_vbs_interactive(self, script, actions, timeout=DEFAULT_TIMEOUT, exit_code=0):
        """Runs a Vbs whose pause(key) steps wait for the harness: when a paused step
        shows in the output, actions[key]() runs, then the script goes on."""
        handle = self.start_vbs(script, exit_code)
        proc, out_path = handle[0], handle[1]
        pending = dict(actions)
        end = time.monotonic() + timeout
        try:
            while pending and proc.poll() is None and time.monotonic() < end:
                with open(out_path, "rb") as f:
                    out = f.read().decode("ascii", errors="replace")
                for key in list(pending):
                    if ("@%s OK" % key) in out:
                        pending.pop(key)()
                        open(os.path.join(self.workdir, "go-" + key), "w").close()
                time.sleep(0.05)
        except BaseException:
            proc.kill()
            proc.wait()
            raise
        return self.finish_vbs(handle, max(1.0, end - time.monotonic()))

    @staticmethod
    def parse_vbs(r, require_end=True):
        # Plain Echo text comes in the OEM code page (866 under the Bulgarian locale);
        # the values of the steps are escaped ASCII.
        text = r.text("out", "cp866")
        steps, lines, ended = {}, [], False
        for line in text.splitlines():
            if line == _END:
                ended = True
            elif line.startswith(_MARK):
                m = re.match(r"^@(\S+) (OK|ERR) (\S+) ?(.*)$", line)
                if m is None:
                    raise HarnessError("cannot read script line %r" % line)
                key, kind, a, b = m.groups()
                if kind == "OK":
                    steps[key] = VbsOutcome(True, a, _unescape(b), 0, None)
                else:
                    steps[key] = VbsOutcome(False, None, None, int(a, 16), _unescape(b))
            else:
                lines.append(line)
        if r.code is None:
            raise HarnessError("script timed out: %r" % r)
        if require_end and not ended:
            raise HarnessError("script did not run to its end (a script error stops "
                               "Wine's cscript silently): %r" % r)
        return VbsResult(r, r.code, steps, lines)

    # -- end ----------------------------------------------------------------------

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


def run_module(test_case_classes, banner):
    """Runs the unittest cases of one test module and prints its closing line; exits
    with 0 when all passed, 77 when everything was skipped (which CTest counts as a
    failure: in a full run every program is built),
    1 otherwise."""
    import unittest
    suite = unittest.TestSuite()
    loader = unittest.TestLoader()
    if len(sys.argv) > 1:
        # Names of cases or tests to run alone, e.g. OnePrinter.test_x (debugging).
        module = sys.modules[test_case_classes[0].__module__]
        suite.addTests(loader.loadTestsFromNames(sys.argv[1:], module))
    else:
        for cls in test_case_classes:
            suite.addTests(loader.loadTestsFromTestCase(cls))
    start = time.monotonic()
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    seconds = time.monotonic() - start
    run, skipped = result.testsRun, len(result.skipped)
    if result.wasSuccessful() and run > 0 and skipped == run:
        print("%s: SKIPPED (%d tests, %.0f s): %s" % (
            banner, run, seconds, result.skipped[0][1]), flush=True)
        sys.exit(77)
    if result.wasSuccessful():
        print("%s: PASSED (%d tests, %d skipped, %.0f s)" % (banner, run, skipped, seconds),
              flush=True)
        sys.exit(0)
    print("%s: FAILED (%d failures, %d errors of %d tests, %.0f s)" % (
        banner, len(result.failures), len(result.errors), run, seconds), flush=True)
    sys.exit(1)
