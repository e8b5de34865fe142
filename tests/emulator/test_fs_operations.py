"""Fiscal-storage status, information, reports, corrections and documents of every
type, with requests built from the command layouts and answers read field by field."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from emutest import PW30, n, close  # noqa: E402
from test_fs_documents import FsTestCase  # noqa: E402


def u(data, start, width):
    return int.from_bytes(data[start:start + width], "little")


class Information(FsTestCase):
    def test_status_commands(self):
        status = self.fs_ok(0x01)
        self.assertEqual(len(status), 5 + 5 + 16 + 4)
        self.assertEqual(status[0], 3)  # fiscal mode
        self.assertEqual(status[10:26], b"9999078900001234")
        self.assertEqual(u(status, 26, 4), 1)  # the registration
        self.assertEqual(self.fs_ok(0x02), b"9999078900001234")
        self.assertEqual(self.fs_ok(0x03), bytes([26, 12, 31, 29, 1]))
        version = self.fs_ok(0x04)
        self.assertEqual(version, b"fn_emul_1.0".ljust(16) + b"\x01")
        memory = self.fs_ok(0x63)
        self.assertEqual((u(memory, 0, 4), u(memory, 4, 4)), (250000, 120000))
        # "  Эмулятор ФН Tavrix 1.2  " in CP866, then the zero byte.
        self.assertEqual(self.fs_ok(0x74).hex().upper(),
                         "20209DACE3ABEFE2AEE020948D2054617672697820312E32202000")
        self.emu.control(cmd="fs_info", document_size=321, notification_size=77)
        self.assertEqual(self.fs_ok(0x75), n(321, 4) + n(77, 4))

    def test_exchange_session_and_unconfirmed(self):
        self.assertEqual(self.fs_ok(0x39), bytes(4) + bytes(9))
        self.assertEqual(self.fs_ok(0x3F), n(0, 2))
        self.sale()
        _, number = self.close(10000)  # opens the session, then the receipt
        exchange = self.fs_ok(0x39)
        self.assertEqual(exchange[0], 2)
        self.assertEqual(u(exchange, 2, 2), 2)  # session opening and receipt
        self.assertEqual(u(exchange, 4, 4), number - 1)
        self.assertEqual(self.fs_ok(0x3F), n(2, 2))
        session = self.fs_ok(0x40)
        self.assertEqual((session[0], u(session, 1, 2), u(session, 3, 2)), (1, 1, 1))

    def test_non_resettable_sums_and_update_service(self):
        sums = [1, 2 ** 63 + 5, 0, 12345678901]
        self.emu.control(cmd="fs_info", non_resettable=sums)
        a = self.v1(self.c, bytes([0xFE, 0xF4]) + bytes(4))
        self.assertEqual(a[:2], b"\xfe\x00")
        self.assertEqual([u(a, 2 + 8 * i, 8) for i in range(4)], sums)
        self.assertEqual(self.v1(self.c, bytes.fromhex("FE0F02000000")), b"\xfe\x00\x01")
        self.emu.control(cmd="fs_info", osu_support=None)
        self.assertEqual(self.v1(self.c, bytes.fromhex("FE0F02000000")), b"\xfe\x00")

    def test_token_random_and_authorization(self):
        token = self.v1(self.c, b"\xff\x53")
        self.assertEqual(token[:3], b"\xff\x53\x00")
        self.assertEqual(len(token), 3 + 10)
        self.assertEqual(len(self.fs_ok(0x65)), 16)
        self.emu.control(cmd="fs_info", random="00112233445566778899AABBCCDDEEFF")
        self.assertEqual(self.fs_ok(0x65), bytes.fromhex("00112233445566778899AABBCCDDEEFF"))
        self.emu.control(cmd="set", profile={"token": "A1B2C3D4E5"})
        self.assertEqual(self.v1(self.c, b"\xff\x53")[3:], b"A1B2C3D4E5")
        self.fs_ok(0x66, bytes(range(16)))
        self.assertEqual(self.emu.control(cmd="fs_info")["authorization"], bytes(range(16)).hex().upper())
        self.assertEqual(self.fs(0x66, bytes(15))[0], 126)
        self.assertEqual(self.fs(0x66, bytes(17))[0], 126)


class RegistrationResults(FsTestCase):
    def test_long_short_and_49_byte_forms(self):
        long_form = self.fs_ok(0x09)
        self.assertEqual(len(long_form), 64)
        self.assertEqual(long_form[:5], bytes([24, 3, 15, 10, 0]))
        self.assertEqual(long_form[5:17], b"7700000000  ")
        self.assertEqual(long_form[38:52], b"\x00\x00" + b"7704211201  ")
        self.assertEqual(u(long_form, 56, 4), 1)
        self.assertEqual(u(long_form, 60, 4), 123456789)
        self.emu.control(cmd="fs_results", form="short")
        short = self.fs_ok(0x09)
        self.assertEqual(len(short), 48)
        self.assertEqual((u(short, 40, 4), u(short, 44, 4)), (1, 123456789))
        self.emu.control(cmd="fs_results", tail="00")
        self.assertEqual(len(self.fs_ok(0x09)), 49)
        self.assertEqual(len(self.fs_ok(0x4C, b"\x01")), 49)
        self.assertEqual(self.fs(0x4C, b"\x02")[0], 9)

    def test_re_registration_results_by_number(self):
        self.emu.control(cmd="fs_results", form="short")
        self.fs_ok(0x05, b"\x02")
        made = self.fs_ok(0x34, b"7702000000".ljust(12) + b"RNM2".ljust(20) + bytes([2, 1, 5]))
        number, sign = u(made, 0, 4), u(made, 4, 4)
        second = self.fs_ok(0x4C, b"\x02")
        self.assertEqual(second[5:17], b"7702000000  ")
        self.assertEqual(second[17:37], b"RNM2".ljust(20))
        self.assertEqual(second[37:40], bytes([2, 1, 5]))
        self.assertEqual((u(second, 40, 4), u(second, 44, 4)), (number, sign))
        self.assertEqual(self.fs_ok(0x09), second)
        self.assertEqual(self.fs_ok(0x4C, b"\x01")[5:17], b"7700000000  ")
        self.assertEqual(self.fs_ok(0x03)[3:], bytes([28, 2]))


class Reports(FsTestCase):
    def test_calculation_state_report(self):
        self.assertEqual(self.fs(0x38)[0], 2)
        self.fs_ok(0x37)
        report = self.fs_ok(0x38)
        self.assertEqual(len(report), 4 + 4 + 4 + 3)
        self.assertEqual(u(report, 0, 4), 2)
        self.assertEqual(u(report, 8, 4), 0)
        self.assertEqual(self.fs_ok(0x0A, report[:4])[0], 21)

    def test_close_fiscal_mode(self):
        self.fs_ok(0x3D)
        closed = self.fs_ok(0x3E)
        self.assertEqual(closed[0], 30)
        self.assertEqual(len(closed), 9)
        self.assertEqual(self.fs_ok(0x01)[0], 7)
        found = self.fs_ok(0x0A, closed[1:5])
        self.assertEqual(found[0], 6)
        self.assertEqual(len(found), 15 + 32)

    def test_cancel_and_reset(self):
        self.assertEqual(self.fs(0x08)[0], 2)
        self.fs_ok(0x05, b"\x00")
        self.assertEqual(self.fs_ok(0x01)[1], 1)  # current document: registration report
        self.fs_ok(0x08)
        self.assertEqual(self.fs_ok(0x01)[1], 0)
        self.fs_ok(0x35)
        self.fs_ok(0x07, b"\x01")
        self.assertEqual(self.fs(0x36, n(100, 5) + b"\x01")[0], 2)


class Corrections(FsTestCase):
    def test_one_sum_correction(self):
        self.fs_ok(0x35)
        made = self.fs_ok(0x36, n(12345, 5) + b"\x03")
        self.assertEqual(len(made), 2 + 4 + 4)
        found = self.fs_ok(0x0A, made[2:6])
        self.assertEqual(found[0], 31)
        self.assertEqual(found[11:15], made[6:10])
        self.assertEqual((found[15], u(found, 16, 5)), (3, 12345))

    def test_twelve_sum_correction(self):
        self.fs_ok(0x35)
        request = bytes([1, 1]) + b"".join(n(100 * (i + 1), 5) for i in range(12)) + b"\x02"
        self.assertEqual(len(request), 63)
        made = self.fs_ok(0x4A, request)
        found = self.fs_ok(0x0A, made[2:6])
        self.assertEqual((found[0], found[15], u(found, 16, 5)), (31, 1, 100))
        self.fs_ok(0x35)
        self.assertEqual(self.fs(0x4A, bytes([1, 2]) + bytes(61))[0], 9)

    def test_correction_receipt_opened_by_8d(self):
        a = self.v1(self.c, bytes([0x8D]) + PW30 + b"\x80")
        self.assertEqual(a, b"\x8d\x00\x1e")
        self.sale(1000000, 5000)
        self.v1(self.c, close([5000]))
        last = u(self.fs_ok(0x01), 26, 4)
        found = self.fs_ok(0x0A, n(last, 4))
        self.assertEqual((found[0], found[15], u(found, 16, 5)), (31, 1, 5000))
        self.assertEqual(self.v1(self.c, bytes([0x8D]) + PW30 + b"\x84")[1], 51)


class DocumentTypes(FsTestCase):
    """0xFF0A answers for documents of every type put in with the control interface."""

    def add(self, doc_type, **req):
        return self.emu.control(cmd="fs_add_document", type=doc_type, when="2025-07-01 09:05", **req)["document"]

    def found(self, doc):
        f = self.fs_ok(0x0A, n(doc["number"], 4))
        self.assertEqual(f[0], doc["type"])
        self.assertEqual(f[2:7], bytes([25, 7, 1, 9, 5]))
        self.assertEqual(u(f, 7, 4), doc["number"])
        self.assertEqual(u(f, 11, 4), doc["fiscal_sign"])
        return f[15:]

    def test_layouts_by_type(self):
        cases = [
            (1, {}, 12 + 20 + 2 + 13),
            (1, {"fields": {"extended": False}}, 12 + 20 + 2),
            (2, {"fields": {"session_number": 7}}, 2),
            (5, {"fields": {"session_number": 7}}, 2),
            (3, {"fields": {"operation_type": 2, "sum": 150075}}, 6),
            (4, {}, 6),
            (31, {}, 6),
            (6, {}, 32),
            (11, {"fields": {"reason_code": 4}}, 12 + 20 + 2 + 1),
            (11, {"fields": {"extended": True, "reason_code_ex": 0x01020304}}, 12 + 20 + 2 + 17),
            (11, {"tail": "00000000"}, 12 + 20 + 2 + 1 + 4),
            (21, {"fields": {"count": 3, "first": "2025-06-30 23:59"}}, 4 + 3 + 2),
            (21, {"fields": {"count": 3, "first": "2025-06-30 23:59", "with_time": False}}, 4 + 3),
            (41, {}, 0),
            (7, {"tail": "0102"}, 2),
        ]
        for doc_type, req, rest in cases:
            with self.subTest(type=doc_type, req=req):
                self.assertEqual(len(self.found(self.add(doc_type, **req))), rest)

    def test_field_values(self):
        f = self.found(self.add(3, fields={"operation_type": 2, "sum": 150075}, ticket=False))
        self.assertEqual((f[0], u(f, 1, 5)), (2, 150075))
        doc = self.add(11, fields={"extended": True, "inn": "1234567890", "rnm": "77", "reason_code_ex": 9,
                                   "ofd_inn": "7000000001"})
        f = self.found(doc)
        self.assertEqual(f[:12], b"1234567890  ")
        self.assertEqual(f[12:32], b"77".ljust(20))
        self.assertEqual(f[35:47], b"7000000001  ")
        self.assertEqual(u(f, 47, 4), 9)
        f = self.found(self.add(21, fields={"count": 3, "first": "2025-06-30 23:59"}))
        self.assertEqual(f, n(3, 4) + bytes([25, 6, 30, 23, 59]))

    def test_ticket_and_tlv_of_an_added_document(self):
        body = (1017).to_bytes(2, "little") + n(10, 2) + b"7704211201" + bytes.fromhex("5404010001")
        doc = self.add(3, tlv=body.hex(), ticket="AA" * 18, number=500)
        self.assertEqual(doc["number"], 500)
        self.assertEqual(self.fs_ok(0x3C, n(500, 4)), bytes([25, 7, 1, 9, 5]) + b"\xaa" * 18 + n(500, 4))
        head = self.fs_ok(0x3A, n(500, 4))
        self.assertEqual((u(head, 0, 2), u(head, 2, 2)), (3, len(bytes.fromhex(doc["tlv"]))))
        self.assertTrue(bytes.fromhex(doc["tlv"]).endswith(body))
        unsent = self.add(4, ticket=False)
        self.assertEqual(self.fs(0x3C, n(unsent["number"], 4))[0], 8)
        self.assertEqual(self.fs_ok(0x0A, n(unsent["number"], 4))[1], 0)


if __name__ == "__main__":
    unittest.main()
