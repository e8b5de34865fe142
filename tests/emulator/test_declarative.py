"""Every command a declarative document becomes, with the bytes built here from
the command layouts, answered over V1 and V2: the status queries, the day opening
and closing with the cashier's table cell, and a whole receipt (0x8D, document tags
0xFF0C, 0xFF46 items with 0xFF67 codes, 0xFF45); and the busy answer 80 that
strikes exactly twice before the command runs."""

import base64
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from emutest import EmulatorTestCase, PW30, n, parse_tlv  # noqa: E402

UNSET = 0xFFFFFFFFFF
OPERATION = {"in": (0, 1), "in_return": (2, 2), "out": (1, 3), "out_return": (3, 4)}  # 0x8D type, 0xFF46 type
TAX_BYTE = {1: 1, 2: 2, 3: 5, 4: 6, 5: 3, 6: 0}


def money(value):
    return int(value * 100 + 0.5)


def status_commands():
    return [bytes([0xFF, low]) + PW30 for low in (0x01, 0x39, 0x68, 0x04, 0x03)]


def day_commands(opening, cashier=None):
    out = []
    if cashier is not None:
        out.append(bytes([0x1E]) + PW30 + bytes([2]) + n(30, 2) + bytes([2]) + cashier.encode("cp1251"))
    out.append(bytes([0xE0 if opening else 0x41]) + PW30)
    return out


def string_tag(tag, text):
    value = text.encode("cp866")
    return n(tag, 2) + n(len(value), 2) + value


def check_commands(doc):
    receipt_type, operation_type = OPERATION[doc["operation_type"]]
    out = [bytes([0x8D]) + PW30 + bytes([receipt_type])]
    for key, tag in (("cashier", 1021), ("cashier_inn", 1203), ("calculation_address", 1009),
                     ("calculation_place", 1187), ("contact", 1008)):
        if key in doc:
            text = doc[key].ljust(12) if key == "cashier_inn" else doc[key]
            out.append(bytes([0xFF, 0x0C]) + PW30 + string_tag(tag, text))
    for it in doc.get("items", []):
        quantity = 1000000 if "fraction" in it else int(it["quantity"] * 1000000 + 0.5)
        out.append(bytes([0xFF, 0x46]) + PW30 + bytes([operation_type]) + n(quantity, 6) + n(money(it["price"]), 5) +
                   n(money(it["total"]) if "total" in it else UNSET, 5) +
                   n(money(it["vat_total"]) if "vat_total" in it else UNSET, 5) +
                   bytes([TAX_BYTE[it.get("vat_type", 1)], 1, it.get("payment_method_type", 4) & 0xFF,
                          it.get("payment_attribute_type", 1) & 0xFF]) + it["name"].encode("cp1251")[:128])
        for code in it.get("item_code", {}).get("codes", []):
            raw = base64.b64decode(code)
            out.append(bytes([0xFF, 0x67]) + PW30 + bytes([len(raw)]) + raw)
    payments = [doc.get("total_cash", 0), doc.get("total_cashless", 0)] + [0] * 11 + \
        [doc.get("total_prepay", 0), doc.get("total_postpay", 0), doc.get("total_counter_grant", 0)]
    taxes = [doc.get("vat%d_sum" % i, 0) for i in range(1, 7)]
    out.append(bytes([0xFF, 0x45]) + PW30 + b"".join(n(money(p), 5) for p in payments) + bytes([99]) +
               b"".join(n(money(t), 5) for t in taxes) + bytes([doc.get("tax_system_type", 0) & 0xFF]))
    return out


CODE = b"0104601234567890215abcdefghijkl\x1d91EE1092abcd"
RECEIPT = {
    "operation_type": "in",
    "cashier": "Иванов И.И.",
    "cashier_inn": "7700000000",
    "items": [
        {"name": "Хлеб", "price": 45.5, "quantity": 2, "vat_type": 2},
        {"name": "Молоко", "price": 80, "quantity": 0.5, "total": 40, "vat_total": 3.64, "vat_type": 2},
        {"name": "Обувь", "price": 1000, "quantity": 1, "vat_type": 1, "item_code": {
            "codes": [base64.b64encode(CODE).decode()]}},
    ],
    "total_cash": 500,
    "total_cashless": 631,
    "vat1_sum": 166.67,
    "vat2_sum": 11.91,
    "tax_system_type": 1,
}


class Documents(EmulatorTestCase):
    def setUp(self):
        super().setUp()
        self.c = self.connect()
        self.packet = 0

    def send(self, proto, data):
        if proto == "v1":
            return self.v1(self.c, data)
        self.packet += 1
        answer_id, answer = self.v2(self.c, self.packet, data)
        self.assertEqual(answer_id, self.packet)
        return answer

    def run_all(self, proto, commands):
        answers = []
        for data in commands:
            a = self.send(proto, data)
            code_length = 2 if data[0] == 0xFF else 1
            self.assertEqual(a[:code_length], data[:code_length])
            self.assertEqual(a[code_length], 0, "%s: %s answered %d" % (proto, data[:code_length].hex(), a[code_length]))
            answers.append(a[code_length + 1:])
        return answers

    def fresh(self):
        """A fresh device and connection for the next protocol."""
        self.emu.control(cmd="reset")
        self.emu.control(cmd="clear_faults")
        self.c.close()
        self.c = self.connect()

    def test_status(self):
        for proto in ("v1", "v2"):
            self.fresh()
            answers = self.run_all(proto, status_commands())
            self.assertEqual(len(answers[2]), 13)  # 0xFF68

    def test_day_open_and_close(self):
        for proto in ("v1", "v2"):
            self.fresh()
            self.emu.control(cmd="set", session_open=False)
            self.run_all(proto, day_commands(True, "Петрова"))
            self.assertTrue(self.emu.control(cmd="state")["state"]["session_open"])
            self.assertEqual(self.emu.control(cmd="table", table=2, row=30, field=2)["value"], "Петрова")
            self.run_all(proto, day_commands(False))
            self.assertFalse(self.emu.control(cmd="state")["state"]["session_open"])
            self.run_all(proto, day_commands(True))
            # A cashier's name longer than the field is refused.
            a = self.send(proto, day_commands(False, "x" * 22)[0])
            self.assertEqual(a[:2], b"\x1e\x33")

    def test_receipt(self):
        for proto in ("v1", "v2"):
            self.fresh()
            answers = self.run_all(proto, check_commands(RECEIPT))
            close = answers[-1]
            self.assertEqual(len(close), 13)
            self.assertEqual(int.from_bytes(close[:5], "little"), 0)  # 91 + 40 + 1000 = 1131 paid exactly
            number = int.from_bytes(close[5:9], "little")
            closed = self.emu.control(cmd="fs_receipt")["closed"][-1]
            self.assertEqual(closed["number"], number)
            self.assertEqual((closed["total"], closed["payments"][:2], closed["rounding"], closed["tax_system"]),
                             (113100, [50000, 63100], 99, 1))
            self.assertEqual([(i["name"], i["quantity"], i["price"], i["sum"], i["tax"]) for i in closed["items"]],
                             [("Хлеб", 2000000, 4550, 9100, 2), ("Молоко", 500000, 8000, 4000, 2),
                              ("Обувь", 1000000, 100000, 100000, 1)])
            self.assertEqual(closed["items"][2]["mark"], CODE.hex().upper())
            doc = self.emu.control(cmd="fs_document", number=number)["document"]
            blocks = parse_tlv(bytes.fromhex(doc["tlv"]))
            tags = dict(blocks)
            self.assertEqual(tags[1021], "Иванов И.И.".encode("cp866"))
            self.assertEqual(tags[1203], b"7700000000  ")
            items = [dict(parse_tlv(v)) for t, v in blocks if t == 1059]
            self.assertEqual(items[2][2000], CODE)
            self.assertEqual(self.emu.control(cmd="state")["state"]["receipt"], None)

    def test_unchecked_code_refused_when_checks_are_required(self):
        self.emu.control(cmd="marking", assign_unchecked=False)
        commands = check_commands(RECEIPT)
        answers = [self.send("v1", data) for data in commands[:-1]]
        self.assertEqual(answers[-1][:3], b"\xff\x67\x02")
        self.assertEqual(self.emu.control(cmd="fs_receipt")["items"][2]["mark"], None)

    def test_busy_twice_then_the_command_runs(self):
        for proto in ("v1", "v2"):
            self.fresh()
            self.emu.control(cmd="fault", name="busy", count=2, codes=[0xFF46])
            commands = check_commands({"operation_type": "in", "items": [{"name": "A", "price": 1, "quantity": 1}],
                                       "total_cash": 1})
            self.run_all(proto, commands[:1])
            item = commands[1]
            errors = [self.send(proto, item)[2] for _ in range(3)]
            self.assertEqual(errors, [80, 80, 0])
            self.assertEqual(len(self.emu.control(cmd="fs_receipt")["items"]), 1)
            self.run_all(proto, commands[2:])


if __name__ == "__main__":
    unittest.main()
