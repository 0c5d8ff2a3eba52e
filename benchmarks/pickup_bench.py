#!/usr/bin/env python3
"""How soon kestrell-cli picks up a sales file: the time from a file renamed into
the watched directory to the bridge's first request for it on the simulated
printer (read from the wire trace, see bench_rig.py), as a median over 25 files,
with directory change notifications and with polling alone at the default
interval (1000 ms). Also the idle wake-ups per second of kestrell-cli with nothing
to do."""
import random
import statistics
import tempfile
import time

from bench_rig import BridgeBench, build_directory

FILES = 25


def context_switches(pid):
    total = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                total += int(line.split()[1])
    return total


def run(build, poll_only):
    with tempfile.TemporaryDirectory() as work, \
            BridgeBench(build, work, cli_args=["--poll-only"] if poll_only else []) as bench:
        time.sleep(1.5)
        before = context_switches(bench.cli.pid)
        time.sleep(10)
        wakeups = (context_switches(bench.cli.pid) - before) / 10.0
        chance = random.Random(7)
        latencies = []
        for number in range(1, FILES + 1):
            name = "bon%04d" % number
            data = "S,1,a,b,__;Хляб;1.20;2;\r\nT,1,a,b,__;1;2.40;\r\n".encode("cp1251")
            latencies.append(bench.pickup(name, data)[0])
            bench.wait_processed(name)
            time.sleep(chance.uniform(0, 1.0))  # any phase of the polling interval
        return statistics.median(latencies), max(latencies), wakeups


def main():
    build = build_directory()
    for label, poll_only in (("change notifications", False), ("polling every 1000 ms", True)):
        median, worst, wakeups = run(build, poll_only)
        print("pickup, %-22s median %6.1f ms  max %6.1f ms  (%d files)   idle wake-ups %.1f/s"
              % (label + ":", median, worst, FILES, wakeups))


if __name__ == "__main__":
    main()
