"""Reading whole documents out of the fiscal storage as the archive does: the
registration document by 0xFF0E with tag 0xFFFF and the data output, documents by
0xFF3A and 0xFF3B portions until the error answer, portions that end early, tickets."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from emutest import PW30, n  # noqa: E402
from test_fs_documents import FsTestCase  # noqa: E402


def u(data, start, width):
    return int.from_bytes(data[start:start + width], "little")


def tlv(tag, value):
    return n(tag, 2) + n(len(value), 2) + bytes(value)


class Archive(FsTestCase):
    def mode(self):
        a = self.v1(self.c, b"\x11" + PW30)
        self.assertEqual(a[:2], b"\x11\x00")
        return a[2 + 13] & 0x0F

    def read_out(self):
        """0xFF3B portions until the error answer: (bytes, error, portion count)."""
        data, count = b"", 0
        while True:
            error, portion = self.fs(0x3B)
            if error:
                return data, error, count
            self.assertTrue(portion, "an empty portion before the error")
            data += portion
            count += 1

    def stored(self, number):
        return bytes.fromhex(self.emu.control(cmd="fs_document", number=number)["document"]["tlv"])

    def test_registration_document_through_the_data_output(self):
        made = self.fs_ok(0x03)[-1]
        self.assertEqual(made, 1)
        first = self.fs_ok(0x0E, bytes([made]) + b"\xff\xff")
        self.assertEqual(u(first, 0, 2), 1012)
        self.assertEqual(self.mode(), 1)
        rest, error, _ = self.read_out()
        self.assertEqual(error, 8)
        self.assertNotEqual(self.mode(), 1)
        whole = first + rest
        self.assertEqual(whole, self.stored(1))
        self.assertIn(tlv(1018, b"7700000000  "), whole)
        self.assertEqual(self.fs_ok(0x0E, b"\x01" + n(1018, 2)), tlv(1018, b"7700000000  "))
        self.assertEqual(self.fs(0x0E, b"\x02" + n(1018, 2))[0], 9)

    def test_receipt_read_in_portions_with_its_item_tags_and_ticket(self):
        self.sale()
        self.fs_ok(0x4D, tlv(1162, bytes(range(8))))
        _, number = self.close(10000)
        head = self.fs_ok(0x3A, n(number, 4))
        self.assertEqual(u(head, 0, 2), 3)
        self.assertEqual(self.mode(), 1)
        data, error, count = self.read_out()
        self.assertEqual(error, 8)
        self.assertEqual(len(data), u(head, 2, 2))
        self.assertEqual(data, self.stored(number))
        self.assertIn(tlv(1162, bytes(range(8))), data)
        self.assertGreater(count, 3)
        self.assertEqual(self.fs(0x3C, n(number, 4))[0], 8)  # no ticket yet
        self.emu.control(cmd="fs_ticket", number=number, sign="11" * 18)
        ticket = self.fs_ok(0x3C, n(number, 4))
        self.assertEqual((ticket[5:23], u(ticket, 23, 4)), (b"\x11" * 18, number))

    def test_long_block_comes_in_pieces(self):
        big = tlv(1059, tlv(1030, b"x" * 400))
        doc = self.emu.control(cmd="fs_add_document", type=3, tlv=big.hex())["document"]
        head = self.fs_ok(0x3A, n(doc["number"], 4))
        data, error, count = self.read_out()
        self.assertEqual((error, len(data)), (8, u(head, 2, 2)))
        self.assertTrue(data.endswith(big))

    def test_portions_that_end_early(self):
        doc = self.emu.control(cmd="fs_add_document", type=3)["document"]
        number, length = doc["number"], len(bytes.fromhex(doc["tlv"]))
        self.emu.control(cmd="fs_truncate", number=number, after=8)
        self.fs_ok(0x3A, n(number, 4))
        first = self.fs_ok(0x3B)
        self.assertEqual(len(first), 8)  # the date-time block
        self.assertEqual(self.fs_ok(0x3B), b"")  # an empty portion before the length
        self.assertNotEqual(self.mode(), 1)
        self.emu.control(cmd="fs_truncate", number=number, after=8, end=20)
        self.fs_ok(0x3A, n(number, 4))
        self.fs_ok(0x3B)
        self.assertEqual(self.fs(0x3B)[0], 20)
        self.assertLess(8, length)

    def test_new_request_leaves_the_data_output(self):
        self.fs_ok(0x3A, n(1, 4))
        self.fs_ok(0x3B)
        self.assertEqual(self.mode(), 1)
        self.assertEqual(self.fs(0x3A, n(999, 4))[0], 8)
        self.fs_ok(0x3A, n(1, 4))
        data, _, _ = self.read_out()
        self.assertEqual(data, self.stored(1))


if __name__ == "__main__":
    unittest.main()
