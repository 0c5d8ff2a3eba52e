#!/usr/bin/env python3
"""How soon kestrell-cli picks up a sales file: the time from a file renamed into
the watched directory to the receipt's opening on the simulated printer (one status
query, a round trip, comes before it), as a median over 25 files, with directory
change notifications and with polling alone at the default interval (1000 ms).
Also the idle wake-ups per second of kestrell-cli with nothing to do."""
import os
import random
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "native")
SIM = os.path.join(BUILD, "tools", "fiscal_printer_sim", "fiscal-printer-sim")
CLI = os.path.join(BUILD, "bridge", "cli", "kestrell-cli")
FILES = 25


def context_switches(pid):
    total = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                total += int(line.split()[1])
    return total


def run(poll_only):
    with tempfile.TemporaryDirectory() as work:
        watched = os.path.join(work, "bon")
        os.mkdir(watched)
        link = os.path.join(work, "printer")
        journal = os.path.join(work, "journal.txt")
        sim = subprocess.Popen([SIM, "--pty-link", link, "--journal", journal], stdout=subprocess.PIPE)
        sim.stdout.readline()
        ini = os.path.join(work, "Fisk.ini")
        with open(ini, "w") as f:
            f.write("[FiscPrint]\r\ndirectory=%s\r\nfilemaska=bon\r\nVremeZaProverkaMS=1000\r\n" % watched)
        args = [CLI, "--ini", ini, "--port", link] + (["--poll-only"] if poll_only else [])
        cli = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(1.5)
            before = context_switches(cli.pid)
            time.sleep(10)
            wakeups = (context_switches(cli.pid) - before) / 10.0
            chance = random.Random(7)
            latencies = []
            for number in range(1, FILES + 1):
                name = "bon%04d" % number
                part = os.path.join(work, name)
                with open(part, "wb") as f:
                    f.write("S,1,a,b,__;Хляб;1.20;2;\r\nT,1,a,b,__;1;2.40;\r\n".encode("cp1251"))
                header = "ФБ № %06d" % number
                start = time.monotonic()
                os.rename(part, os.path.join(watched, name))
                while True:
                    with open(journal, encoding="utf-8") if os.path.exists(journal) else open(os.devnull) as f:
                        if header in f.read():
                            break
                    if time.monotonic() - start > 10:
                        raise SystemExit("file %s was not picked up" % name)
                    time.sleep(0.001)
                latencies.append((time.monotonic() - start) * 1000)
                while not os.path.exists(os.path.join(watched, "obraboteni", name)):
                    time.sleep(0.005)
                time.sleep(chance.uniform(0, 1.0))  # any phase of the polling interval
            return statistics.median(latencies), max(latencies), wakeups
        finally:
            cli.send_signal(signal.SIGTERM)
            cli.wait(10)
            sim.send_signal(signal.SIGTERM)
            sim.wait(10)


def main():
    for label, poll_only in (("change notifications", False), ("polling every 1000 ms", True)):
        median, worst, wakeups = run(poll_only)
        print("pickup, %-22s median %6.1f ms  max %6.1f ms  (%d files)   idle wake-ups %.1f/s"
              % (label + ":", median, worst, FILES, wakeups))


if __name__ == "__main__":
    main()
