"""kestrell-cli and the printer simulator it prints on, as the native end-to-end tests
drive them: a watched directory with its Fisk.ini, a simulator with a state file and
a control FIFO, and a bridge that can be killed (SIGKILL) and started again.
Standard library only."""

import os
import signal
import subprocess

from bridge_files import drop_file, write_fisk_ini
from polling import HarnessError, wait_until
from simulator import Simulator


class BridgeRig:
    """The watched directory is WORKDIR/bon, the files watched begin with "bon";
    `settings` are further Fisk.ini keys. `files` maps each sales file dropped to what
    the test expects of it. The bridge's output of all its runs goes to bridge.log."""

    def __init__(self, simulator_program, cli_program, workdir, settings, **simulator_options):
        self.cli = cli_program
        self.workdir = workdir
        self.watched = os.path.join(workdir, "bon")
        os.mkdir(self.watched)
        self.simulator = Simulator(simulator_program, workdir, control=True,
                                   state=os.path.join(workdir, "state"), **simulator_options)
        self.ini = os.path.join(workdir, "Fisk.ini")
        write_fisk_ini(self.ini, dict({"directory": self.watched, "filemaska": "bon"}, **settings))
        self.log_path = os.path.join(workdir, "bridge.log")
        self.bridge = None
        self.starts = 0
        self.files = {}

    # --- the bridge ---------------------------------------------------------------
    def start(self):
        with open(self.log_path, "ab") as log:
            self.bridge = subprocess.Popen([self.cli, "--ini", self.ini, "--port", self.simulator.link],
                                           stdout=log, stderr=log)
        self.starts += 1

    def kill(self):
        self.bridge.send_signal(signal.SIGKILL)
        self.bridge.wait()

    def stop(self):
        if self.bridge is not None and self.bridge.poll() is None:
            self.bridge.terminate()
            try:
                self.bridge.wait(10)
            except subprocess.TimeoutExpired:
                self.kill()
        self.simulator.stop()

    def bridge_log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    # --- the sales files ----------------------------------------------------------
    def drop(self, name, lines, expected=None):
        """Drops a sales file of these lines (code page 1251, CR LF) whole into the
        watched directory."""
        drop_file("".join(line + "\r\n" for line in lines).encode("cp1251"), self.watched, name,
                  os.path.join(self.workdir, name))
        self.files[name] = expected

    def moved(self, name):
        return (not os.path.exists(os.path.join(self.watched, name)) and
                os.path.exists(os.path.join(self.watched, "obraboteni", name)))

    def all_moved(self):
        return all(self.moved(name) for name in self.files)

    def wait_for(self, condition, timeout, what):
        try:
            wait_until(what, condition, timeout, interval=0.005)
        except HarnessError as e:
            raise AssertionError("%s\n--- bridge\n%s\n--- printer journal\n%s" % (
                e, self.bridge_log()[-3000:], self.simulator.journal_text()[-3000:])) from None
