#!/usr/bin/env python3
"""kestrell-cli's HTTP door against the simulator, with the wire trace on:

- service time of a receipt: from just before the request is sent to the bridge's
  first request to the printer for it ("in"), and from the reply to the close
  (cmd 0x38) to the answer read by the client ("out"), both read from the wire
  trace as bench_rig.py times a file's pickup; the medians against 1 ms each;
- printing with 200 status requests a second against printing alone, in the same
  run, rounds of each in turn: the ratio of the median times of a receipt;
- memory: the bridge's resident size after 1,000 tasks and after 10,000 (the
  cash read, one exchange each), and the growth per 1,000 tasks between them.

The figures are printed beside their goals. The trace's times are whole
milliseconds, so a median of 1.00 ms is the resolution. The work directory is made
under TMPDIR: on a disk the service's times include its syncs (the task stored,
started, journaled, finished); TMPDIR=/dev/shm leaves the service's own work.
Standard library only."""
import os
import statistics
import sys
import tempfile
import threading
import time

from bench_rig import CLOSE, ROOT, BridgeBench, build_directory, pickup_ms

sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from door_client import DoorClient, free_port  # noqa: E402
from polling import wait_until  # noqa: E402

PRINTER = "sm000001"
SERVICE_RECEIPTS = 20
ROUNDS = 4  # of each kind, alone and with status requests, in turn
ROUND_RECEIPTS = 5
STATUS_PER_SECOND = 200
TASKS = 10000
CLIENTS = 4
GOALS = {"service_in": 1.0, "service_out": 1.0, "ratio": 1.02}


def receipt(text):
    return {"items": [{"type": "sale", "text": text, "unitPrice": 1.20, "taxGroup": 2}],
            "payments": [{"paymentType": "cash"}]}


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def service_times(bench, door):
    """Per receipt: (request to first frame, close's reply to answer read), in ms."""
    into, out = [], []
    for n in range(SERVICE_RECEIPTS):
        offset = bench.trace_size()
        sent_at = time.time()
        status, answer = door.post("/printers/%s/receipt" % PRINTER, receipt("Услуга %02d" % n))
        answered_at = time.time()
        if status != 200 or not answer["ok"]:
            raise SystemExit("receipt not printed: %s %s" % (status, answer))
        lines = [line for line in bench.lines(offset) if line.mark != "!"]
        first = next(line for line in lines if line.request)
        close = [line for line in lines if line.reply and line.command == CLOSE][-1]
        into.append(pickup_ms(sent_at, first))
        out.append(-pickup_ms(answered_at, close))
        time.sleep(0.05)
    return into, out


class StatusLoad:
    """GET .../status at a steady rate on a thread of its own while it runs."""

    def __init__(self, door, per_second):
        self.door = door
        self.period = 1.0 / per_second
        self.stop = threading.Event()
        self.count = 0
        self.thread = threading.Thread(target=self.run)

    def run(self):
        due = time.monotonic()
        while not self.stop.is_set():
            self.door.get("/printers/%s/status" % PRINTER)
            self.count += 1
            due += self.period
            time.sleep(max(0.0, due - time.monotonic()))

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def receipt_times(door, label):
    times = []
    for n in range(ROUND_RECEIPTS):
        start = time.monotonic()
        status, answer = door.post("/printers/%s/receipt" % PRINTER, receipt("%s %02d" % (label, n)))
        if status != 200 or not answer["ok"]:
            raise SystemExit("receipt not printed: %s %s" % (status, answer))
        times.append((time.monotonic() - start) * 1000)
    return times


def under_status_load(door):
    """Receipt times alone and with the status load, rounds in turn; and the
    status requests a second reached."""
    alone, loaded, rates = [], [], []
    for round_number in range(ROUNDS):
        alone += receipt_times(door, "Сама %d" % round_number)
        with StatusLoad(door, STATUS_PER_SECOND) as load:
            started = time.monotonic()
            loaded += receipt_times(door, "Натоварена %d" % round_number)
            rates.append(load.count / (time.monotonic() - started))
    return alone, loaded, statistics.median(rates)


def memory(bench, door):
    """Resident size (KiB) after 1,000 tasks and after TASKS."""
    done = [0]
    lock = threading.Lock()

    def client():
        while True:
            with lock:
                if done[0] >= TASKS:
                    return
                done[0] += 1
            status, answer = door.get("/printers/%s/cash" % PRINTER)
            if status != 200 or not answer["ok"]:
                raise SystemExit("cash read failed: %s %s" % (status, answer))

    threads = [threading.Thread(target=client) for _ in range(CLIENTS)]
    first_thousand = None
    for thread in threads:
        thread.start()
    while any(t.is_alive() for t in threads):
        if first_thousand is None and done[0] >= 1000:
            first_thousand = rss_kib(bench.cli.pid)
        time.sleep(0.05)
    return first_thousand, rss_kib(bench.cli.pid)


def main():
    build = build_directory()
    port = free_port()
    with tempfile.TemporaryDirectory() as work:
        with BridgeBench(build, work, cli_args=["--http", "127.0.0.1:%d" % port]) as bench:
            door = DoorClient(port)
            wait_until("the door to list the printer", lambda: door.listing(PRINTER), 30)
            into, out = service_times(bench, door)
            alone, loaded, rate = under_status_load(door)
            after_first, after_all = memory(bench, door)
    ratio = statistics.median(loaded) / statistics.median(alone)
    growth = (after_all - after_first) / ((TASKS - 1000) / 1000)
    print("http service, request to first frame:   median %6.2f ms (max %.2f)  goal <= %.1f ms"
          % (statistics.median(into), max(into), GOALS["service_in"]))
    print("http service, close's reply to answer:  median %6.2f ms (max %.2f)  goal <= %.1f ms"
          % (statistics.median(out), max(out), GOALS["service_out"]))
    print("receipt with %3.0f status requests/s:     median %6.0f ms, alone %.0f ms, ratio %.3f  goal <= %.2f"
          % (rate, statistics.median(loaded), statistics.median(alone), ratio, GOALS["ratio"]))
    print("memory (RSS): after 1,000 tasks %d KiB, after %d %d KiB: %.0f KiB per 1,000 tasks"
          % (after_first, TASKS, after_all, growth))


if __name__ == "__main__":
    main()
