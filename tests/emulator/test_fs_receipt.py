"""The receipt of the fiscal storage: item lines 0xFF46 and their ten fields,
item TLVs 0xFF4D before or after the line, the close 0xFF45 with sixteen
payment kinds, rounding and tax sums, the stored document read back, and the
marking server's results."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from emutest import n, parse_tlv  # noqa: E402
from test_fs_documents import FsTestCase  # noqa: E402

UNSET = 0xFFFFFFFFFF


def item(operation=1, quantity=1000000, price=10000, total=UNSET, tax_sum=UNSET, tax=0, department=1,
         payment_type=4, payment_item=1, name=b"Item"):
    """0xFF46 after code and password: type 1, quantity 6, price 5, sum 5, tax sum 5, tax, department,
    payment-method sign, payment-item sign, then the name (0 to 128 bytes)."""
    return (bytes([operation]) + n(quantity, 6) + n(price, 5) + n(total, 5) + n(tax_sum, 5) +
            bytes([tax, department, payment_type, payment_item]) + name)


def close_ex(payments=(), rounding=0, taxes=(), tax_system=0, text=b""):
    """0xFF45 after code and password: 16 payment sums of 5 bytes, rounding 1, six tax sums of 5, tax system 1,
    text 0 to 64 bytes."""
    payments = list(payments) + [0] * (16 - len(payments))
    taxes = list(taxes) + [0] * (6 - len(taxes))
    return b"".join(n(p, 5) for p in payments) + bytes([rounding]) + b"".join(n(t, 5) for t in taxes) + \
        bytes([tax_system]) + text


def tlv(tag, value):
    return n(tag, 2) + n(len(value), 2) + value


class FsReceiptCase(FsTestCase):
    def current(self):
        return self.emu.control(cmd="fs_receipt")

    def read_document(self, number):
        """The document's TLV body through 0xFF3A and 0xFF3B, one block per answer."""
        head = self.fs_ok(0x3A, n(number, 4))
        data = b""
        while True:
            error, block = self.fs(0x3B)
            if error:
                self.assertEqual(error, 8)
                break
            data += block
        self.assertEqual(len(data), int.from_bytes(head[2:4], "little"))
        return int.from_bytes(head[:2], "little"), parse_tlv(data)


class Items(FsReceiptCase):
    def test_ten_fields_kept(self):
        self.fs_ok(0x46, item(1, 2500000, 12345, 30862, 5144, 4, 2, 1, 10, "Хлеб".encode("cp1251")))
        state = self.current()
        self.assertTrue(state["open"])
        self.assertEqual(len(state["items"]), 1)
        got = state["items"][0]
        expected = {"operation_type": 1, "quantity": 2500000, "price": 12345, "sum": 30862, "sum_sent": 30862,
                    "tax_sum": 5144, "tax": 4, "department": 2, "payment_type": 1, "payment_item": 10,
                    "name": "Хлеб", "name_hex": "D5EBE5E1", "tags": [], "mark": None}
        self.assertEqual(got, expected)

    def test_unset_sum_is_quantity_times_price(self):
        # 1.5 as millionths: 60 E3 16 00 00 00
        self.assertEqual(n(1500000, 6), bytes.fromhex("60E316000000"))
        self.fs_ok(0x46, item(quantity=1500000, price=333))
        got = self.current()["items"][0]
        self.assertEqual((got["sum"], got["sum_sent"], got["tax_sum"]), (500, UNSET, None))

    def test_refused_lines_leave_nothing(self):
        cases = [
            ("operation type 0", item(operation=0)),
            ("operation type 5", item(operation=5)),
            ("two tax bits", item(tax=3)),
            ("tax bit 64", item(tax=64)),
            ("department 17", item(department=17)),
            ("name of 129 bytes", item(name=b"x" * 129)),
        ]
        for what, payload in cases:
            with self.subTest(what):
                self.assertEqual(self.fs(0x46, payload)[0], 51)
                self.assertEqual(self.current()["items"], [])
        self.assertEqual(self.fs(0x46, item()[:-5])[0], 126)  # cut inside the fixed fields

    def test_tags_after_the_line(self):
        self.assertEqual(self.fs(0x4D, tlv(2108, b"\x0b"))[0], 2)  # no item yet
        self.fs_ok(0x46, item())
        self.fs_ok(0x4D, tlv(2108, b"\x0b"))
        self.fs_ok(0x4D, tlv(1293, b"\x01") + tlv(1294, b"\x03"))
        self.assertEqual(self.fs(0x4D, bytes.fromhex("3D080500"))[0], 9)  # value runs past the data
        tags = self.current()["items"][0]["tags"]
        self.assertEqual(tags, [{"tag": 2108, "value": "0B"}, {"tag": 1293, "value": "01"},
                                {"tag": 1294, "value": "03"}])


class ItemsTagsFirst(FsReceiptCase):
    emulator_args = ("--profile", "vortill")

    def test_tags_before_the_line_go_into_the_next_item(self):
        self.fs_ok(0x4D, tlv(2108, b"\x0b"))
        state = self.current()
        self.assertFalse(state["open"])
        self.assertEqual(state["held_tags"], ["3C0801000B"])
        self.fs_ok(0x46, item(name=b"first"))
        self.fs_ok(0x46, item(name=b"second"))
        state = self.current()
        self.assertEqual(state["held_tags"], [])
        self.assertEqual([i["tags"] for i in state["items"]], [[{"tag": 2108, "value": "0B"}], []])


    def test_item_code_requisite_goes_into_the_document(self):
        # Tag 1162: kind 44 4D, the GTIN 4,600,000,000,000 as six bytes big-endian, the serial ABC.
        requisite = bytes.fromhex("8A040B00444D042F055DB000414243")
        self.fs_ok(0x4D, requisite)
        self.fs_ok(0x46, item(name="[М] Обувь".encode("cp1251")))
        self.assertEqual(self.current()["items"][0]["tags"], [{"tag": 1162, "value": "444D042F055DB000414243"}])
        number = int.from_bytes(self.fs_ok(0x45, close_ex([10000]))[5:9], "little")
        _, blocks = self.read_document(number)
        first = dict(parse_tlv(dict(blocks)[1059]))
        self.assertEqual(first[1162], requisite[4:])
        self.assertEqual(first[1030], "[М] Обувь".encode("cp866"))


class Close(FsReceiptCase):
    def test_two_payment_kinds_rounding_and_document(self):
        self.fs_ok(0x46, item(price=10050, tax=1, tax_sum=1675, name=b"A"))
        self.fs_ok(0x46, item(quantity=500000, price=10000, name=b"B"))
        # total 15050: the payments may fall short by up to the rounding byte, which then comes off the total
        self.assertEqual(self.fs(0x45, close_ex([9000, 5000], rounding=50))[0], 69)
        self.assertEqual(self.fs(0x45, close_ex([10000, 5000], rounding=40))[0], 69)
        self.assertEqual(self.fs(0x45, close_ex([0, 16000], rounding=50))[0], 77)
        answer = self.fs_ok(0x45, close_ex([10000, 5000], rounding=50, taxes=[1675], tax_system=1, text=b"Thanks"))
        self.assertEqual(len(answer), 13)
        change = int.from_bytes(answer[:5], "little")
        number = int.from_bytes(answer[5:9], "little")
        sign = int.from_bytes(answer[9:13], "little")
        self.assertEqual(change, 0)
        doc = self.emu.control(cmd="fs_document", number=number)["document"]
        self.assertEqual(doc["fiscal_sign"], sign)
        closed = self.current()["closed"][-1]
        self.assertEqual((closed["payments"][:3], closed["rounding"], closed["total"], closed["tax_sums"][0],
                          closed["tax_system"], closed["text"]), ([10000, 5000, 0], 50, 15000, 1675, 1, "5468616E6B73"))
        self.assertEqual((closed["subtotal"], closed["rounded"]), (15050, 50))
        self.assertEqual([i["name"] for i in closed["items"]], ["A", "B"])
        self.assertFalse(self.current()["open"])

        doc_type, blocks = self.read_document(number)
        self.assertEqual(doc_type, 3)
        tags = dict((t, v) for t, v in blocks if t != 1059)
        self.assertEqual(tags[1054], b"\x01")
        self.assertEqual(int.from_bytes(tags[1020], "little"), 15000)
        self.assertEqual(int.from_bytes(tags[1031], "little"), 10000)
        self.assertEqual(int.from_bytes(tags[1081], "little"), 5000)
        self.assertEqual(int.from_bytes(tags[1102], "little"), 1675)
        self.assertEqual(tags[1055], b"\x01")
        items = [dict(parse_tlv(v)) for t, v in blocks if t == 1059]
        self.assertEqual([i[1030] for i in items], [b"A", b"B"])
        self.assertEqual([int.from_bytes(i[1079], "little") for i in items], [10050, 10000])
        self.assertEqual([i[1023] for i in items], [b"\x00\x01", b"\x06" + n(500000, 3)])
        self.assertEqual([int.from_bytes(i[1043], "little") for i in items], [10050, 5000])
        self.assertEqual(items[0][1199], b"\x01")
        self.assertEqual(int.from_bytes(items[0][1200], "little"), 1675)
        self.assertNotIn(1199, items[1])

    def test_change_rounding_and_no_receipt(self):
        self.assertEqual(self.fs(0x45, close_ex([100]))[0], 85)
        self.fs_ok(0x46, item(price=10050))
        self.assertEqual(self.fs(0x45, close_ex([100], text=b"x" * 65))[0], 51)
        # Rounding 99 with payments that cover the total changes nothing: cash gives change.
        answer = self.fs_ok(0x45, close_ex([11000], rounding=99))
        self.assertEqual(int.from_bytes(answer[:5], "little"), 950)
        closed = self.current()["closed"][-1]
        self.assertEqual((closed["total"], closed["rounded"], closed["change"]), (10050, 0, 950))
        self.fs_ok(0x46, item(price=10050))
        self.fs_ok(0x45, close_ex([0, 10050], rounding=99))  # cashless exactly the total


class MarkingServer(FsReceiptCase):
    CODE = b"0104601234567890215abcdefghijkl"

    def check(self):
        return self.fs_ok(0x61, bytes([1, 0, len(self.CODE), 0]) + self.CODE)

    def test_server_results(self):
        cases = [
            ("accepted", bytes([0x0F, 0, 5, 3, 0, 0x0F])),
            ("declined", bytes([0x07, 0, 5, 3, 0, 0x07])),
            ("no_answer", bytes([0x03, 0, 5, 0])),
        ]
        for server, head in cases:
            with self.subTest(server):
                self.emu.control(cmd="marking", server=server)
                answer = self.check()
                self.assertEqual(answer[:len(head)], head)
                if server != "no_answer":
                    self.assertEqual(answer[len(head):], bytes.fromhex("BE07010001"))
                else:
                    self.assertEqual(len(answer), 4)
                self.fs_ok(0x69, b"\x02")
        reply = self.emu.control(cmd="marking", server="accepted", server_error=0x20, server_parts=3)
        self.assertEqual(reply["settings"]["server_error"], 0x20)
        self.assertEqual(self.check(), bytes([0x0F, 0, 5, 3, 0x20, 0x0F]))  # no TLV after error 0x20

    def test_marked_item_in_the_document_and_statuses(self):
        self.check()
        self.assertEqual(self.fs_ok(0x70)[0], 1)  # a code is being checked
        self.fs_ok(0x69, b"\x01")
        self.fs_ok(0x46, item(name=b"Marked"))
        self.fs_ok(0x67, bytes([len(self.CODE)]) + self.CODE)
        self.assertEqual(self.current()["items"][0]["mark"], self.CODE.hex().upper())
        number = int.from_bytes(self.fs_ok(0x45, close_ex([10000]))[5:9], "little")
        _, blocks = self.read_document(number)
        items = [dict(parse_tlv(v)) for t, v in blocks if t == 1059]
        self.assertEqual(items[0][2000], self.CODE)
        state = self.fs_ok(0x70)
        self.assertEqual(len(state), 8)
        self.assertEqual(state[4], 1)  # one sale notified
        self.assertEqual(int.from_bytes(state[6:8], "little"), 1)
        exchange = self.fs_ok(0x68)
        self.assertEqual(len(exchange), 13)
        self.assertEqual(int.from_bytes(exchange[1:3], "little"), 1)

    def test_unknown_server_result_is_refused(self):
        with self.assertRaises(Exception):
            self.emu.control(cmd="marking", server="maybe")


if __name__ == "__main__":
    unittest.main()
