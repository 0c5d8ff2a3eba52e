#!/usr/bin/env python3
"""kestrell-cli's work on the line, read from its wire trace, against the simulator
paced at 9600 baud, with sales files of 5 sales each:

- exchanges per file: the requests the bridge sends for one file;
- bridge share: from one close (the reply of cmd 0x38) to the next, the sum of the
  gaps between each reply and the next request, over the whole span: the part of
  a receipt's time the printer waits for the bridge;
- pickup: from a file renamed into the watched directory to the bridge's first
  request for it (bench_rig.py says how it is timed).

First FILES files one at a time, each into an idle bridge (pickup, and the
requests of each file alone); then FILES files renamed in together, so that from
one close to the next the bridge only works (the share, and the requests between
closes). Medians, beside the goals."""
import random
import statistics
import tempfile
import time

from bench_rig import CLOSE, BridgeBench, build_directory, milliseconds

FILES = 8
SALES = 5
GOALS = {"exchanges": SALES + 3, "share": 2.0, "pickup": 5.0}
GOODS = ("Хляб", "Мляко", "Сирене", "Кашкавал", "Ябълки")


def sales_file(number):
    lines = ["S,1,a,b,__;%s %02d%02d;1.%02d;2;" % (GOODS[k], number, k + 1, k + 10) for k in range(SALES)]
    return "".join(line + "\r\n" for line in lines + ["T,1,a,b,__;1;50.00;"]).encode("cp1251")


def one_by_one(bench, chance):
    """Pickup times and requests per file, each file into an idle bridge."""
    pickups, exchanges = [], []
    for number in range(1, FILES + 1):
        name = "bon%04d" % number
        pickup, offset = bench.pickup(name, sales_file(number))
        bench.wait_processed(name)
        time.sleep(chance.uniform(0.3, 0.8))  # idle, and any phase of the polling timer
        pickups.append(pickup)
        exchanges.append(sum(line.request for line in bench.lines(offset)))
    return pickups, exchanges


def queued(bench):
    """Bridge shares (%) and requests of the spans from one close to the next, the
    files renamed in together."""
    offset = bench.trace_size()
    names = ["bon%04d" % n for n in range(FILES + 1, 2 * FILES + 1)]
    for number, name in enumerate(names, FILES + 1):
        bench.drop(name, sales_file(number))
    for name in names:
        bench.wait_processed(name)
    lines = [line for line in bench.lines(offset) if not line.mark == "!"]
    closes = [i for i, line in enumerate(lines) if line.reply and line.command == CLOSE]
    if len(closes) != FILES:
        raise SystemExit("%d closes in the trace for %d files" % (len(closes), FILES))
    shares, exchanges = [], []
    for begin, end in zip(closes, closes[1:]):
        span = lines[begin:end + 1]
        bridge = sum(milliseconds(after.at, before.at)
                     for before, after in zip(span, span[1:]) if before.reply and after.request)
        shares.append(100.0 * bridge / milliseconds(span[-1].at, span[0].at))
        exchanges.append(sum(line.request for line in span))
    return shares, exchanges


def main():
    chance = random.Random(9600)
    with tempfile.TemporaryDirectory() as work, \
            BridgeBench(build_directory(), work, simulator_args=["--baud", "9600"]) as bench:
        pickups, alone = one_by_one(bench, chance)
        shares, between = queued(bench)
    print("wire, %d sales a file at 9600 baud (%d files one at a time, then %d together):"
          % (SALES, FILES, FILES))
    print("  exchanges per file  median %5.1f      goal <= %d (N+3)   (between closes: median %.1f)"
          % (statistics.median(alone), GOALS["exchanges"], statistics.median(between)))
    print("  bridge share        median %5.1f %%    goal <= %.0f %%      (%d spans close to close, max %.1f %%)"
          % (statistics.median(shares), GOALS["share"], len(shares), max(shares)))
    print("  pickup              median %5.1f ms   goal <= %.0f ms     (max %.1f ms)"
          % (statistics.median(pickups), GOALS["pickup"], max(pickups)))


if __name__ == "__main__":
    main()
