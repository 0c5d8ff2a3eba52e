"""VBScript clients for Wine's `cscript`, a real late-bound automation client.

`Vbs` builds a script whose steps each report a value or an automation error,
escaped to ASCII; `run_vbs` and its kin run it in a WinePrefix and read the steps
back. Under Wine, `cscript` prints nothing and exits 0 on a script error: every
script ends with a marker line and WScript.Quit, so that a script that died half-way
is told apart from one that ran to its end. Standard library only.
"""

import os
import re
import time

from polling import HarnessError
from wine_prefix import DEFAULT_TIMEOUT, WinePrefix, windows_path

# Output of the VBScript clients: the harness escapes every value inside the script,
# so that what crosses the console is plain ASCII whatever code page Wine writes in.
_MARK = "@"
_END = "@@end"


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
        (run_vbs_interactive) to do its part."""
        self._key(key)
        self._lines.append('HarnessPut "%s", "pause", 0, ""' % key)
        return self.wait_for_file(os.path.join(go_dir, "go-" + key), timeout_s, each)

    def source(self, exit_code=0):
        body = [_VBS_PRELUDE] + self._lines + [
            'WScript.Echo "%s"' % _END, "WScript.Quit %d" % exit_code]
        return "\r\n".join(l.replace("\n", "\r\n") for l in body) + "\r\n"


def _write_script(prefix, script, exit_code):
    """Writes a Vbs (or a script's text) into the prefix's work directory in code page
    1251 (the ANSI code page under LC_ALL=bg_BG.UTF-8), which is how cscript reads it;
    returns its path."""
    path = prefix.numbered_path("script") + ".vbs"
    source = script.source(exit_code) if isinstance(script, Vbs) else script
    with open(path, "wb") as f:
        f.write(source.encode("cp1251"))
    return path


def run_vbs(prefix, script, timeout=DEFAULT_TIMEOUT, exit_code=0, require_end=True):
    """Runs a Vbs (or a script's text) through Wine's cscript in the prefix."""
    path = _write_script(prefix, script, exit_code)
    r = prefix.run("cscript", ["//nologo", windows_path(path)], timeout=timeout)
    return parse_vbs(r, require_end)


def start_vbs(prefix, script, exit_code=0):
    """Starts a Vbs in the background; finish it with finish_vbs()."""
    path = _write_script(prefix, script, exit_code)
    proc, out_path, err_path = prefix.start("cscript", ["//nologo", windows_path(path)])
    return (proc, out_path, err_path, time.monotonic())


def finish_vbs(handle, timeout=DEFAULT_TIMEOUT, require_end=True):
    proc, out_path, err_path, start = handle
    r = WinePrefix.collect(proc, out_path, err_path, timeout, start)
    return parse_vbs(r, require_end)


def run_vbs_interactive(prefix, script, actions, timeout=DEFAULT_TIMEOUT, exit_code=0):
    """Runs a Vbs whose pause(key) steps wait for the harness: when a paused step
    shows in the output, actions[key]() runs, then the script goes on."""
    handle = start_vbs(prefix, script, exit_code)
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
                    open(os.path.join(prefix.workdir, "go-" + key), "w").close()
            time.sleep(0.05)
    except BaseException:
        proc.kill()
        proc.wait()
        raise
    return finish_vbs(handle, max(1.0, end - time.monotonic()))


def parse_vbs(r, require_end=True):
    """The steps of a finished script's RunResult."""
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
