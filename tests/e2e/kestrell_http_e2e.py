#!/usr/bin/env python3
"""kestrell-cli's HTTP door (--http 127.0.0.1:PORT) against the printer simulator:
every endpoint once, synchronous, asynchronous and repeated tasks, kills inside
tasks, many clients while sales files arrive, and clients that go away.

Judged by what the printer recorded (its journal and state file): each receipt
once, whole and never interleaved with another; and every answer is checked
against the OpenAPI document bridge/http/openapi.json."""
import datetime
import os
import random
import re
import socket
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "support"))
from bridge_rig import BridgeRig, Sale, SalesFile, receipts_in  # noqa: E402
from door_client import DoorClient, free_port  # noqa: E402
from openapi_schema import OpenApiDocument  # noqa: E402
from runner import run_tests  # noqa: E402
from simulator import FISCAL_FOOTER, RECEIPT_END  # noqa: E402

ARGS = None
PRINTER = "sm000001"  # the simulator's serial number, as the door names the printer
OPENAPI = OpenApiDocument(os.path.join(HERE, os.pardir, os.pardir, "bridge", "http", "openapi.json"))


def receipt(*texts, price="1.20", quantity=1, payments=None, **fields):
    """A receipt order: one sale of each text in tax group Б (2), paid in cash."""
    body = {"items": [{"type": "sale", "text": t, "quantity": quantity, "unitPrice": float(price),
                       "taxGroup": 2} for t in texts]}
    body["payments"] = payments if payments is not None else [{"paymentType": "cash"}]
    body.update(fields)
    return body


def printed(journal):
    """The fiscal receipts of the journal, duplicates and reports left out."""
    parts = [p for p in journal.split(RECEIPT_END)
             if "ДУБЛИКАТ" not in p and re.search(r"БОН № \d+ +ФБ №", p)]
    return receipts_in(RECEIPT_END.join(parts))


class DoorRig(BridgeRig):
    """The shared rig, its kestrell-cli serving the door on a free loopback port."""

    def __init__(self, workdir):
        self.port = free_port()
        super().__init__(ARGS.cli, ARGS.simulator, workdir,
                         cli_args=["--http", "127.0.0.1:%d" % self.port])
        self.door = DoorClient(self.port, OPENAPI)

    def start(self):
        super().start()
        self.wait_for(self.printer_known, 60, "the door to know the printer")

    def printer_known(self):
        return self.door.listing(PRINTER) is not None

    def task_finished(self, task_id):
        status, info = self.door.get("/printers/taskinfo?id=" + task_id)
        return info if status == 200 and info["taskStatus"] == "finished" else None

    def count(self, text):
        """How many fiscal receipts of the journal hold the text."""
        return sum(1 for r in printed(self.journal()) if text in r["text"])


class DoorTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.rig = DoorRig(self.tmp.name)
        self.door = self.rig.door

    def tearDown(self):
        self.rig.stop()
        self.tmp.cleanup()

    def post(self, endpoint, body=None, query="", expect=200):
        status, answer = self.door.post("/printers/%s/%s%s" % (PRINTER, endpoint, query), body)
        self.assertEqual(status, expect, answer)
        return answer

    def assert_whole_receipts(self):
        """Every part of the journal is one whole receipt or report: no receipt was
        interleaved with another, none was voided."""
        for part in self.rig.journal().split(RECEIPT_END):
            if FISCAL_FOOTER in part:
                self.assertEqual(part.count("ФИСКАЛЕН БОН"), 1, part)
                self.assertEqual(len(re.findall(r"^ОБЩА СУМА", part, re.M)), 1, part)
        self.assertNotIn("СТОРНО НА", self.rig.journal())
        self.assertEqual(self.rig.simulator.state_values()["day_voids"], "0")


class Endpoints(DoorTest):
    def test_every_endpoint_once(self):
        rig = self.rig
        rig.start()
        status, document = self.door.get("/openapi.json")
        self.assertEqual((status, document["openapi"][:2]), (200, "3."))
        printer = self.door.get("/printers/" + PRINTER)[1]
        self.assertEqual((printer["serialNumber"], printer["model"]), ("SM000001", "FPSIM-1"))
        self.assertEqual(printer["fiscalMemorySerialNumber"], "55000001")
        status = self.door.get("/printers/%s/status" % PRINTER)[1]
        self.assertTrue(status["ok"], status)
        self.assertIn("deviceDateTime", status)

        sale = self.post("receipt", receipt("Хляб", "Мляко", quantity=2), "?taskId=sale-1")
        self.assertTrue(sale["ok"], sale)
        self.assertEqual(sale["uniqueSaleNumber"], "SM000001-0001-0000001")
        self.assertEqual(sale["receiptAmount"], 4.8)
        journal = printed(rig.journal())
        self.assertEqual(len(journal), 1)
        self.assertEqual(journal[0]["unp"], sale["uniqueSaleNumber"])
        self.assertEqual("%06d" % journal[0]["number"], sale["receiptNumber"])
        self.assertIn("Мляко", journal[0]["text"])

        refund = self.post("reversalreceipt", receipt(
            "Хляб", "Мляко", quantity=2, uniqueSaleNumber=sale["uniqueSaleNumber"], reason="refund",
            receiptNumber=sale["receiptNumber"], receiptDateTime=sale["receiptDateTime"],
            fiscalMemorySerialNumber=sale["fiscalMemorySerialNumber"]))
        self.assertTrue(refund["ok"], refund)
        reversal = [r for r in printed(rig.journal()) if r["kind"] == "reversal"]
        self.assertEqual(len(reversal), 1)
        self.assertEqual(reversal[0]["reference"][0], sale["receiptNumber"])

        self.assertTrue(self.post("deposit", {"amount": 10.00})["ok"])
        self.assertTrue(self.post("withdraw", {"amount": 3.00})["ok"])
        state = rig.simulator.state_values()
        self.assertEqual((state["day_cash_in"], state["day_cash_out"]), ("1000", "300"))
        status, cash = self.door.get("/printers/%s/cash" % PRINTER)
        self.assertEqual(cash["amount"], 7.0, "the deposit less the withdrawal; the refund paid the sale back")

        raw = self.post("rawrequest", {"rawRequest": "\\62"})
        self.assertRegex(raw["rawResponse"], r"^\d\d-\d\d-\d\d \d\d:\d\d:\d\d$")
        self.assertTrue(self.post("xreport")["ok"])
        self.assertIn("ДНЕВЕН ОТЧЕТ БЕЗ НУЛИРАНЕ", rig.journal())
        self.assertTrue(self.post("duplicate")["ok"])
        self.assertIn("ДУБЛИКАТ", rig.journal())
        z_before = int(rig.simulator.state_values()["z_number"])
        self.assertTrue(self.post("zreport")["ok"])
        self.assertEqual(int(rig.simulator.state_values()["z_number"]), z_before + 1)

        later = (datetime.datetime.now() + datetime.timedelta(hours=1)).replace(microsecond=0)
        self.assertTrue(self.post("datetime", {"deviceDateTime": later.isoformat()})["ok"])
        clock = self.door.get("/printers/%s/status" % PRINTER)[1]["deviceDateTime"]
        self.assertLess(abs(datetime.datetime.fromisoformat(clock) - later), datetime.timedelta(minutes=5))

        info = self.door.get("/printers/taskinfo?id=sale-1")[1]
        self.assertEqual((info["taskStatus"], info["result"]["receiptNumber"]),
                         ("finished", sale["receiptNumber"]))
        self.assertEqual(self.door.get("/printers/taskinfo?id=none")[1], {"taskStatus": "unknown"})
        self.assertEqual(self.door.get("/printers/xx000001")[0], 404)
        self.assert_whole_receipts()
        self.assertEqual(len(printed(rig.journal())), 2)


class Tasks(DoorTest):
    def test_synchronous_asynchronous_and_repeated(self):
        rig = self.rig
        rig.start()
        accepted = self.post("receipt", receipt("Асинхронен"), "?taskId=a-1&asyncTimeout=0", expect=202)
        self.assertEqual(accepted["taskId"], "a-1")
        rig.wait_for(lambda: rig.task_finished("a-1"), 60, "task a-1 finished")
        info = rig.task_finished("a-1")
        self.assertTrue(info["result"]["ok"], info)

        again = self.post("receipt", receipt("Асинхронен"), "?taskId=a-1")
        self.assertEqual(again["receiptNumber"], info["result"]["receiptNumber"])
        self.post("receipt", receipt("Друг"), "?taskId=a-1", expect=409)
        self.assertEqual(rig.count("Асинхронен"), 1)
        self.assertEqual(rig.count("Друг"), 0)

        unp = "SM000001-0042-0000001"
        first = self.post("receipt", receipt("С УНП", uniqueSaleNumber=unp))
        second = self.post("receipt", receipt("С УНП", uniqueSaleNumber=unp))
        self.assertEqual(second["receiptNumber"], first["receiptNumber"])
        self.assertEqual([r["unp"] for r in printed(rig.journal())].count(unp), 1)
        self.assertEqual(rig.simulator.state_values()["day_unp_repeats"], "0")

        waited = self.post("receipt", receipt("Синхронен"), "?asyncTimeout=60000")
        self.assertTrue(waited["ok"])
        self.assertEqual(rig.count("Синхронен"), 1)
        self.assert_whole_receipts()


class PrinterFault(DoorTest):
    def test_a_task_waits_for_the_printer_and_the_status_says_why(self):
        rig = self.rig
        rig.start()
        rig.order("paper out")
        accepted = self.post("receipt", receipt("Чака хартия"), "?taskId=p-1&asyncTimeout=0", expect=202)
        self.assertEqual(accepted["taskId"], "p-1")

        def not_ready():
            status = self.door.get("/printers/%s/status" % PRINTER)[1]
            return status if not status["ok"] else None
        rig.wait_for(not_ready, 60, "the status to say the printer is not ready")
        status = not_ready()
        self.assertTrue(status["messages"] and status["messages"][0]["type"] == "error", status)
        self.assertEqual(self.door.get("/printers/taskinfo?id=p-1")[1]["taskStatus"], "running")
        rig.order("paper ok")
        rig.wait_for(lambda: rig.task_finished("p-1"), 60, "the task finished once the paper is back")
        self.assertTrue(rig.task_finished("p-1")["result"]["ok"])
        rig.wait_for(lambda: self.door.get("/printers/%s/status" % PRINTER)[1]["ok"], 30, "ready again")
        self.assertEqual(rig.count("Чака хартия"), 1)
        self.assert_whole_receipts()


class Kills(DoorTest):
    def test_kills_inside_tasks_leave_one_receipt_each(self):
        rig = self.rig
        seed = int(os.environ.get("KESTRELL_FAULT_SEED", "20261213"))
        chance = random.Random(seed)
        rig.start()
        tasks = ["k-%d" % n for n in range(8)]
        for task in tasks:
            self.post("receipt", receipt("Стока " + task, "Още " + task), "?taskId=%s&asyncTimeout=0" % task,
                      expect=202)
            time.sleep(chance.uniform(0.0, 0.9))
            rig.kill()
            rig.start()
        context = "seed %d (KESTRELL_FAULT_SEED)" % seed
        for task in tasks:
            rig.wait_for(lambda: rig.task_finished(task), 60, "%s finished, %s" % (task, context))
            answer = self.post("receipt", receipt("Стока " + task, "Още " + task), "?taskId=" + task)
            self.assertTrue(answer["ok"], "%s: %s, %s" % (task, answer, context))
            self.assertEqual(rig.count("Стока " + task), 1, "%s printed once, %s" % (task, context))
            number = [r for r in printed(rig.journal()) if "Стока " + task in r["text"]][0]["number"]
            self.assertEqual(answer["receiptNumber"], "%06d" % number, context)
        self.assertEqual(len(printed(rig.journal())), len(tasks), context)
        self.assert_whole_receipts()
        self.assertEqual(rig.simulator.state_values()["day_unp_repeats"], "0")


class Crowd(DoorTest):
    CLIENTS = 8
    RECEIPTS = 25
    FILES = 12

    def test_clients_and_sales_files_each_printed_once_never_interleaved(self):
        rig = self.rig
        rig.start()
        answers, failures = {}, []

        def client(number):
            try:
                for n in range(self.RECEIPTS):
                    text = "Клиент %d-%02d" % (number, n)
                    status, answer = self.door.post("/printers/%s/receipt" % PRINTER, receipt(text))
                    answers[text] = (status, answer)
            except Exception as e:  # noqa: BLE001 - reported by the test below
                failures.append("client %d: %r" % (number, e))

        threads = [threading.Thread(target=client, args=(c,)) for c in range(self.CLIENTS)]
        for thread in threads:
            thread.start()
        for n in range(self.FILES):
            rig.add(SalesFile("bon%04d.txt" % n, [Sale("Файл %02d" % n, 150), "bon%04d.txt" % n], paid=500))
            time.sleep(0.5)
        for thread in threads:
            thread.join(600)
        rig.wait_for(rig.all_moved, 120, "every sales file printed")
        self.assertEqual(failures, [])
        self.assertEqual(len(answers), self.CLIENTS * self.RECEIPTS)
        for text, (status, answer) in answers.items():
            self.assertEqual((status, answer["ok"]), (200, True), text)
            self.assertEqual(rig.count(text), 1, text)
        for n in range(self.FILES):
            self.assertEqual(rig.count("Файл %02d" % n), 1)
        self.assertEqual(len(printed(rig.journal())), self.CLIENTS * self.RECEIPTS + self.FILES)
        self.assert_whole_receipts()
        for part in printed(rig.journal()):
            self.assertEqual(len(re.findall(r"^(Клиент|Файл) ", part["text"], re.M)), 1, part["text"])


class ClientsThatGoAway(DoorTest):
    def test_the_bridge_goes_on(self):
        rig = self.rig
        rig.start()
        # Half a request, then gone.
        with socket.create_connection(("127.0.0.1", rig.port)) as s:
            s.sendall(b"POST /printers/%s/receipt HTTP/1.1\r\nHost: x\r\nContent-Length: 500\r\n\r\n{\"it"
                      % PRINTER.encode())
        # A whole request whose answer nobody waits for: the task is printed all the same.
        body = b'{"items":[{"type":"sale","text":"Gone","unitPrice":1.5,"taxGroup":2}]}'
        with socket.create_connection(("127.0.0.1", rig.port)) as s:
            s.sendall(b"POST /printers/%s/receipt?taskId=gone HTTP/1.1\r\nHost: x\r\n"
                      b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n%s"
                      % (PRINTER.encode(), len(body), body))
        rig.wait_for(lambda: rig.task_finished("gone"), 60, "the task of the client gone")
        self.assertTrue(rig.task_finished("gone")["result"]["ok"])
        self.assertEqual(rig.count("Gone"), 1)
        after = self.post("receipt", receipt("След"))
        self.assertTrue(after["ok"])
        self.assertIsNone(rig.bridge.poll(), "the bridge ended")
        self.assert_whole_receipts()


if __name__ == "__main__":
    run_tests("--cli")
