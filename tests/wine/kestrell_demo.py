"""The demo of `make demo`: one sale on its road through Kestrell, Tallerin and the
simulated printer, under Wine (and Xvfb when there is no display).

A private Wine prefix; fiscal-printer-sim on a pseudo-terminal mapped to COM5;
Tallerin.exe registered; Fisk.ini beside Kestrell.exe pointing at a watched Linux
directory (drive Z:), with the HTTP door on a free loopback port; Kestrell started;
a sales file with a sale, a text and a total line dropped in; then the receipt as
the simulator printed it, the processed file from obraboteni; one receipt posted to
the HTTP door with curl, its JSON answer and its receipt; a screenshot; everything
shut down. Exit code 0, or 1 with the reason.
"""

import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))

import kestrell_harness as kh  # noqa: E402
from door_client import free_port  # noqa: E402
from polling import HarnessError, wait_until  # noqa: E402

DEMO_RECEIPT = {
    "items": [{"type": "sale", "text": "Мляко", "quantity": 2, "unitPrice": 1.80, "taxGroup": 2},
              {"type": "comment", "text": "Поръчка по HTTP"}],
    "payments": [{"paymentType": "cash", "amount": 5.00}],
}


def curl(*arguments):
    """curl's output (the answer's body), or HarnessError."""
    done = subprocess.run(["curl", "-s", "--max-time", "60"] + list(arguments),
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise HarnessError("curl %s: exit %d %s" % (" ".join(arguments), done.returncode, done.stderr))
    return done.stdout


def post_receipt(rig, port, printer_id):
    """One receipt through the HTTP door, shown as curl sent it and as it was answered."""
    base = "http://127.0.0.1:%d" % port
    wait_until("the HTTP door to list the printer",
               lambda: printer_id in json.loads(curl(base + "/printers") or "{}"), 60, interval=0.5)
    body = json.dumps(DEMO_RECEIPT, ensure_ascii=False)
    url = "%s/printers/%s/receipt" % (base, printer_id)
    section("posted with curl", "curl -s -X POST %s -d '%s'" % (url, body))
    start = rig.sim.journal_size()
    answer = json.loads(curl("-X", "POST", url, "-H", "Content-Type: application/json", "-d", body))
    section("the HTTP door's answer", json.dumps(answer, ensure_ascii=False, indent=2))
    if not answer.get("ok"):
        raise HarnessError("the posted receipt was not printed: %r" % answer)
    section("its receipt in the simulator's journal",
            rig.sim.wait_journal("ФИСКАЛЕН БОН", since=start, timeout=30))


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
        port = free_port()
        rig.write_fisk(VremeZaProverkaMS=500, HttpListen="127.0.0.1:%d" % port)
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
        post_receipt(rig, port, c["lb1"]["text"].lower())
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
