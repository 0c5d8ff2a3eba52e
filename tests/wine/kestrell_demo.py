"""The demo of `make demo`: one sale on its road through Kestrell, Tallerin and the
simulated printer, under Wine (and Xvfb when there is no display).

A private Wine prefix; fiscal-printer-sim on a pseudo-terminal mapped to COM5;
Tallerin.exe registered; Fisk.ini beside Kestrell.exe pointing at a watched Linux
directory (drive Z:); Kestrell started; a sales file with a sale, a text and a total
line dropped in; then the receipt as the simulator printed it, the processed file
from obraboteni, a screenshot; everything shut down. Exit code 0, or 1 with the
reason.
"""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))

import kestrell_harness as kh  # noqa: E402
from polling import HarnessError  # noqa: E402


def section(title, body):
    print("\n--- %s ---" % title)
    print(body.rstrip("\n").replace("\r\n", "\n"))
    sys.stdout.flush()


def main():
    artifacts = os.environ.get("KESTRELL_ARTIFACTS", "build/artifacts")
    started = time.monotonic()
    print("demo: preparing a private Wine prefix and the simulated printer on COM5", flush=True)
    rig = kh.KestrellRig("demo")
    try:
        print("demo: Tallerin.exe registered; starting Kestrell.exe from %s" % rig.app, flush=True)
        rig.write_fisk(VremeZaProverkaMS=500)
        rig.start()
        state = rig.wait_state("Kestrell connected to the printer",
                               lambda s: s["visible"] and s["controls"]["lb1"]["text"] != "<сер. No>",
                               timeout=90)
        c = state["controls"]
        print("demo: Kestrell connected: %s %s, %s %s, %s %s" % (
            c["lbInfo"]["text"], c["lb1"]["text"], c["lbInfo1"]["text"], c["lb2"]["text"],
            c["lbInfo2"]["text"], c["lb3"]["text"]), flush=True)
        lines = kh.sample_sale_lines()
        section("sales file dropped into %s (code page 1251)" % rig.watch, "\n".join(lines))
        start = rig.sim.journal_size()
        rig.drop_sales_file("bon0001.txt", lines)
        processed = rig.wait_processed("bon0001.txt", timeout=60)
        receipt = rig.sim.wait_journal("ФИСКАЛЕН БОН", since=start, timeout=30)
        section("receipt in the simulator's journal", receipt)
        section("processed file %s" % rig.processed_path("bon0001.txt"), processed)
        shot = rig.screenshot(os.path.join(artifacts, "kestrell-demo.png"))
        print("\ndemo: screenshot of the main window: %s" % shot)
        boxes = rig.boxes()
        if boxes:
            raise HarnessError("Kestrell shows a message: %r" % boxes)
        rig.stop()
        print("demo: Kestrell closed; settings written to %s" % rig.fisk_path)
    finally:
        rig.close()
    print("demo: PASSED in %.0f s" % (time.monotonic() - started))


def stop_on_signal(number, _frame):
    # Leaves through the finally blocks, which end Kestrell, Wine and the simulator.
    raise SystemExit("demo: FAILED: stopped by signal %d (time limit?)" % number)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, stop_on_signal)
    try:
        main()
    except Exception as e:  # one clear line for whoever runs make demo
        print("demo: FAILED: %s" % e, file=sys.stderr)
        sys.exit(1)
