#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/.

The targets read their inputs as FuzzedDataProvider does: integers and flags are
taken from the end of the input, byte runs from its front. Seed() builds an input
from the two streams in the order a target consumes them."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def checksum(body):
    s = sum(body) & 0xFFFF
    return bytes(0x30 + ((s >> k) & 0xF) for k in (12, 8, 4, 0))


def reply(seq, cmd, data, status=b"\x80" * 6):
    body = bytes([0x2B + len(data), seq, cmd]) + data + b"\x04" + status + b"\x05"
    return b"\x01" + body + checksum(body) + b"\x03"


def request(seq, cmd, data=b""):
    body = bytes([0x24 + len(data), seq, cmd]) + data + b"\x05"
    return b"\x01" + body + checksum(body) + b"\x03"


class Seed:
    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()  # in the order the target takes them

    def integer(self, value):
        self.back.append(value)

    def run(self, data):
        self.front += data

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def cp(text):
    return text.encode("cp1251")


# ---- fuzz_link_reply ----------------------------------------------------------
FULL = 0x80  # a read gets every byte it asks for


def answer(seed, frame, noise=b""):
    """The printer's bytes as the link reads them: start byte (after any noise), LEN, the rest."""
    seed.integer(0)  # the write succeeds
    for b in noise:
        seed.integer(FULL)
        seed.run(bytes([b]))
    if not frame:  # a NAK ends the attempt
        return
    seed.integer(FULL)
    seed.run(frame[:1])
    seed.integer(FULL)
    seed.run(frame[1:2])
    seed.integer(FULL)
    seed.run(frame[2:])


def transact_seed(command, data, frames, retries=3):
    s = Seed()
    s.integer(retries)
    s.integer(1)  # Transact alone
    s.integer(command)
    s.integer(len(data))
    s.run(data)
    for frame, noise in frames:
        answer(s, frame, noise)
    return s.bytes()


write("fuzz_link_reply", "status", transact_seed(0x4A, b"X", [(reply(0x20, 0x4A, b""), b"")]))
write("fuzz_link_reply", "syn_then_reply", transact_seed(0x4A, b"X", [(reply(0x20, 0x4A, b"1,2"), b"\x16\x16\x16")]))
write("fuzz_link_reply", "nak_then_reply", transact_seed(0x31, cp("Хляб\tБ1.20*2"), [(b"", b"\x15"), (reply(0x20, 0x31, b"P"), b"")]))
write("fuzz_link_reply", "late_reply_then_answer",
      transact_seed(0x4C, b"T", [(reply(0x1F, 0x4A, b""), b""), (reply(0x20, 0x4C, b"1,3,12.50,0"), b"")]))
write("fuzz_link_reply", "largest_reply", transact_seed(0x80, b"", [(reply(0x20, 0x80, bytes(range(0x20, 0x20 + 212))), b"")]))
write("fuzz_link_reply", "separators_xyz",
      transact_seed(0x4A, b"X", [(reply(0x20, 0x4A, b"").replace(b"\x04", b"X"), b"")], retries=1))


def close_all_seed(void_state, receipt=b"1,3,15.50,0", groups=2):
    s = Seed()
    s.integer(3)
    s.integer(0)  # CloseAll
    seq = 0x20
    answer(s, reply(seq, 0x4A, b"", b"\x80\x80\x88\x80\x80\x80")); seq += 1
    answer(s, reply(seq, 0x4C, receipt, b"\x80\x80\x88\x80\x80\x80")); seq += 1
    answer(s, reply(seq, 0x67, void_state, b"\x80\x80\x88\x80\x80\x80")); seq += 1
    for _ in range(groups):
        answer(s, reply(seq, 0x31, b"", b"\x80\x80\x88\x80\x80\x80")); seq += 1
    answer(s, reply(seq, 0x35, b"D", b"\x80\x80\x88\x80\x80\x80")); seq += 1
    answer(s, reply(seq, 0x38, b"", b"\x80\x80\x80\x80\x80\x80"))
    return s.bytes()


write("fuzz_link_reply", "close_all_voids", close_all_seed(b"1,1250,0,300,0,0,0"))
write("fuzz_link_reply", "close_all_huge_sum", close_all_seed(b"1,1e62,0,0,0,0,0", groups=0))
write("fuzz_link_reply", "close_all_paid", close_all_seed(b"0,0,0,0,0,0,0", receipt=b"1,3,15.50,15.50", groups=0))

# ---- fuzz_command_text --------------------------------------------------------


def command_seed(status, reply_data, text):
    s = Seed()
    for b in status:
        s.integer(b)
    for b in (0xE8000004).to_bytes(4, "little"):
        s.integer(b)
    s.run(reply_data + b"\\!")  # ends the random-length string
    s.run(text.encode("utf-16-le"))
    return s.bytes()


write("fuzz_command_text", "sale", command_seed(b"\x80\x80\x88\x80\x80\x80", b"1,1250,0,300,0,0,0", "RegisterItem Хляб\tБ1.20*2"))
write("fuzz_command_text", "status_errors", command_seed(b"\xA2\x82\xBF\x80\xB5\x81", b"1,3,12.50,7.25", "status X"))
write("fuzz_command_text", "hex_code", command_seed(b"\x80" * 6, b"-0.5,1e62,inf,nan", "\\x4a X"))
write("fuzz_command_text", "decimal_code", command_seed(b"\x80" * 6, b"1,2", "\\69 0"))
write("fuzz_command_text", "long_text", command_seed(b"\x80" * 6, b"", "FiscalText " + "Ж" * 140))

# ---- fuzz_text_codec ----------------------------------------------------------
write("fuzz_text_codec", "cp1251_letters", cp("Сторниране категория А\tА-12.50 Хляб Ёё№"))
write("fuzz_text_codec", "every_byte", bytes(range(256)))
write("fuzz_text_codec", "utf8", "Хляб Добруджа — 1,20 лв. € ✓ 𝄞".encode("utf-8"))
write("fuzz_text_codec", "utf16", "Total \tП12.00 𝄞".encode("utf-16-le"))
write("fuzz_text_codec", "bad_utf8", b"\xC0\x80\xED\xA0\x80\xF4\x90\x80\x80\xE2\x82")

# ---- fuzz_bridge_sales --------------------------------------------------------


def sales_seed(text, fiscal=True, dos=True, second_total=False, operator=1):
    s = Seed()
    s.integer(1 if dos else 0)
    s.integer(1 if second_total else 0)
    s.integer(operator - 1)
    s.integer(1 if fiscal else 0)
    s.run(cp(text))
    return s.bytes()


RECEIPT = ("S,1,______,_,__;Хляб Добруджа;1.20;2;\r\n"
           "S,1,______,_,__;Мляко;2.35;1;\r\n"
           "P,1,______,_,__;Благодарим!;Заповядайте пак;\r\n"
           "T,1,______,_,__;4.75;;\r\n")
write("fuzz_bridge_sales", "receipt", sales_seed(RECEIPT))
write("fuzz_bridge_sales", "receipt_cp1251", sales_seed(RECEIPT, dos=False, second_total=True))
write("fuzz_bridge_sales", "card_payment", sales_seed("S,1,a,b,__;Сирене;7.35;1;\nT,1,a,b,__;7.35;;,2\n"))
write("fuzz_bridge_sales", "nonfiscal", sales_seed("P,1,a,b,__;Първи ред;;Втори ред;край\r\n", fiscal=False))
write("fuzz_bridge_sales", "commands",
      sales_seed("C,1,a,b,__;DATEGET;\r\nC,1,a,b,__;DATECUR;\r\nC,1,a,b,__;PO;\r\nC,1,a,b,__;NOSUCH;\r\n"))
write("fuzz_bridge_sales", "unp_line",
      sales_seed("U,1,a,b,__;DT000001-0001-0000042;\r\nS,1,a,b,__;Хляб;1.20;2;\r\nT,1,a,b,__;1;2.40;\r\n"))
REVERSAL = "R,1,a,b,__;1;000007;15-05-24 12:00:00;02000001;DT000001-0001-0000007;\r\n"
write("fuzz_bridge_sales", "reversal",
      sales_seed(REVERSAL + "S,1,a,b,__;Мляко;1.20;1;\r\nT,1,a,b,__;2;1.20;\r\n"))
# Once a finding: an amount beyond any range of numbers, in the sum of a reversal's goods.
write("fuzz_bridge_sales", "price_beyond_range",
      sales_seed(REVERSAL + "S,1,a,b,__;Хляб;177777777777777777777777777777777777777.20;2;\r\n"
                 "T,1,a,b,__;1;50.00;\r\n"))

# ---- fuzz_fisk_ini ------------------------------------------------------------
write("fuzz_fisk_ini", "full", cp("[FiscPrint]\r\ndirectory=c:\\BON\r\nfilemaska=bon\r\nVremeZaProverkaMS=1000\r\n"
                                   "operator=1\r\npassword=40729\r\nPaziObraboteniFajlove=0\r\nShowAsTrayIcon=1\r\n"
                                   "ShowDOSText=1\r\nsleep=200\r\nsecondtotal=1\r\n"))
write("fuzz_fisk_ini", "other_sections", cp("; бележка\n[Other]\nkey=value\n\n[fiscprint]\n  operator = 0x0A \nsleep=$7FFFFFFF\n\n[Last]\nx=1"))
write("fuzz_fisk_ini", "empty", b"")
write("fuzz_fisk_ini", "no_section", cp("directory=d:\\Продажби\r\noperator=-3\r\n"))

# ---- fuzz_simulator -----------------------------------------------------------
frames = [request(0x20, 0x4A, b"X"), request(0x21, 0x30, b"1,40729,1"),
          request(0x22, 0x31, cp("Хляб\tБ1.50*2").translate(bytes(range(0x80)) + bytes(range(0xC0, 0x100)) + bytes(range(0x80, 0xC0)))),
          request(0x23, 0x31, b"Milk\t\x811.20"), request(0x24, 0x67), request(0x25, 0x4C, b"T"),
          request(0x26, 0x33), request(0x27, 0x35, b"\tP10.00"), request(0x28, 0x38)]
write("fuzz_simulator", "fiscal_receipt", b"".join(frames))
write("fuzz_simulator", "repeat_and_noise",
      b"\x16\x00" + request(0x20, 0x26) + request(0x21, 0x2A, b"Text") + request(0x21, 0x2A, b"Text") +
      b"\x01\x24\x22" + request(0x23, 0x27))
unp = b"SM000001-0001-0000001"
write("fuzz_simulator", "unp_and_reversal",
      request(0x20, 0x30, b"1,40729,1," + unp) + request(0x21, 0x31, b"Milk\t\x811.20*2") +
      request(0x22, 0x35, b"\tP5.00") + request(0x23, 0x38) +
      request(0x24, 0x30, b"1,40729,1," + unp + b",S,1,000001,02-01-26 03:00:00,55000001") +
      request(0x25, 0x31, b"Milk\t\x811.20") + request(0x26, 0x4C, b"T") + request(0x27, 0x67) +
      request(0x28, 0x35, b"\t") + request(0x29, 0x38) + request(0x2A, 0x45, b"0"))
write("fuzz_simulator", "modifiers_groups_and_cash",
      request(0x20, 0x30, b"1,40729,1") + request(0x21, 0x31, b"Milk\t\x811.20*2,-10") +
      request(0x22, 0x31, b"Wine\t\x847.00$0.35") + request(0x23, 0x31, b"Bread\t\xC71,15,+5") +
      request(0x24, 0x33, b"11,-5") + request(0x25, 0x33, b"$-0.01") + request(0x26, 0x67) +
      request(0x27, 0x4C, b"T") + request(0x28, 0x35, b"\tM1.00") + request(0x29, 0x35, b"\tP20.00") +
      request(0x2A, 0x38) + request(0x2B, 0x46, b"Float\t10.00") + request(0x2C, 0x46, b"-5.00") +
      request(0x2D, 0x46, b"0") + request(0x2E, 0x6D) + request(0x2F, 0x45, b"2") +
      request(0x30, 0x45, b"0"))
write("fuzz_simulator", "reports", request(0x20, 0x5A, b"0") + request(0x21, 0x63) + request(0x22, 0x80) +
      request(0x23, 0x45, b"0") + request(0x24, 0x69, b"0") + request(0x25, 0x4F, b"010126,311226") +
      request(0x26, 0x3D, b"01-01-26 10:00:00") + request(0x27, 0x6D) + request(0x28, 0x3E))

# ---- fuzz_http_receipt --------------------------------------------------------


def http_seed(body, reversal=False):
    s = Seed()
    s.integer(1 if reversal else 0)
    s.run(body.encode("utf-8"))
    return s.bytes()


write("fuzz_http_receipt", "sale",
      http_seed('{"uniqueSaleNumber": "SM000001-0001-0000001", "operator": "2", "operatorPassword": "40729",'
                ' "items": [{"text": "Хляб", "quantity": 2, "unitPrice": 1.2, "taxGroup": 2}]}'))
write("fuzz_http_receipt", "modifiers_and_payments",
      http_seed('{"items": [{"text": "Мляко", "unitPrice": 2.35, "quantity": 0.5, "taxGroup": 8,'
                ' "priceModifierType": "discount-percent", "priceModifierValue": 10},'
                ' {"type": "comment", "text": "Благодарим!"}, {"type": "discount-amount", "amount": 0.1},'
                ' {"type": "surcharge-amount", "amount": 1e-2}, {"type": "footer-comment", "text": "Довиждане"}],'
                ' "payments": [{"paymentType": "card", "amount": 0.5}, {"paymentType": "ext-coupons"}]}'))
write("fuzz_http_receipt", "reversal",
      http_seed('{"uniqueSaleNumber": "SM000001-0002-0000001", "reason": "refund", "receiptNumber": 42,'
                ' "receiptDateTime": "2026-12-13T10:15:00.250+02:00", "fiscalMemorySerialNumber": "55000001",'
                ' "items": [{"text": "Мляко", "unitPrice": 1.20, "taxGroup": 2}], "payments": [{"amount": 1.2}]}',
                reversal=True))
write("fuzz_http_receipt", "refused",
      http_seed('{"items": [{"text": "€", "unitPrice": 1.005, "taxGroup": 9, "quantity": -1},'
                ' {"type": "gift"}, 7], "payments": [{"amount": "1"}, {}], "operator": 99}'))
