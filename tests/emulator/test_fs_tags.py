"""What the host sends into the fiscal storage as tags: 0xFF0C for the document,
0xFF4D for the current item, 0xDD uploads then 0xFF64; read back by control."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from emutest import PW30, n  # noqa: E402
from test_fs_documents import FsTestCase  # noqa: E402


def tlv(tag, value):
    return n(tag, 2) + n(len(value), 2) + bytes(value)


class Tags(FsTestCase):
    def tags(self):
        return self.emu.control(cmd="fs_tags")

    def upload(self, kind, block, data):
        a = self.v1(self.c, bytes([0xDD]) + PW30 + bytes([kind, block]) + data)
        self.assertEqual(a[:2], b"\xdd\x00")

    def test_document_and_item_tags_are_kept(self):
        self.sale()
        doc_tags = tlv(1008, b"a@b.c") + tlv(1227, "Иван".encode("cp866"))
        self.fs_ok(0x0C, doc_tags)
        item_tag = tlv(1162, bytes.fromhex("444D0102"))
        self.fs_ok(0x4D, item_tag)
        self.sale(2000000, 500)
        second = tlv(1191, b"x")
        self.fs_ok(0x4D, second)
        pending = self.tags()["pending"]
        self.assertEqual(pending, [["FF0C", None, doc_tags.hex().upper()], ["FF4D", 0, item_tag.hex().upper()],
                                   ["FF4D", 1, second.hex().upper()]])
        _, number = self.close(20000)
        doc = self.emu.control(cmd="fs_document", number=number)["document"]
        self.assertEqual(doc["received"], pending)
        body = bytes.fromhex(doc["tlv"])
        self.assertIn(doc_tags, body)
        self.assertIn(item_tag, body)
        log = self.tags()
        self.assertEqual(log["pending"], [])
        self.assertEqual([e["document"] for e in log["log"]], [number] * 3)

    def test_tags_of_a_report_and_of_a_cancelled_document(self):
        self.fs_ok(0x37)
        block = tlv(1009, "Адрес".encode("cp866"))
        self.fs_ok(0x0C, block)
        number = int.from_bytes(self.fs_ok(0x38)[:4], "little")
        self.assertEqual(self.emu.control(cmd="fs_document", number=number)["document"]["received"],
                         [["FF0C", None, block.hex().upper()]])
        self.fs_ok(0x35)
        self.fs_ok(0x0C, block)
        self.fs_ok(0x08)
        self.assertEqual(self.tags()["pending"], [])
        self.assertEqual(len(self.tags()["log"]), 2)

    def test_upload_buffer_then_ff64(self):
        block = tlv(1084, tlv(1085, b"N" * 120) + tlv(1086, b"V" * 150))
        self.assertGreaterEqual(len(block), 250)
        self.sale()
        chunks = [block[i:i + 64] for i in range(0, len(block), 64)]
        for number, chunk in enumerate(chunks):
            self.upload(1, number, chunk)
        buffers = self.emu.control(cmd="fs_upload")
        self.assertEqual(buffers["last"], 1)
        self.assertEqual(buffers["buffers"]["1"], {str(i): c.hex().upper() for i, c in enumerate(chunks)})
        self.fs_ok(0x64)
        self.assertEqual(self.tags()["pending"], [["FF64", None, block.hex().upper()]])
        self.assertEqual(self.emu.control(cmd="fs_upload")["buffers"], {})
        _, number = self.close(10000)
        self.assertIn(block, bytes.fromhex(self.emu.control(cmd="fs_document", number=number)["document"]["tlv"]))

    def test_refusals(self):
        self.assertEqual(self.fs(0x0C, tlv(1008, b"x"))[0], 2)  # nothing begun
        a = self.v1(self.c, bytes([0xDD]) + PW30 + bytes([1, 0]) + bytes(65))
        self.assertEqual(a[1], 51)  # more than 64 bytes
        self.assertEqual(self.v1(self.c, bytes([0xDD]) + PW30 + bytes([1, 128]) + b"x")[1], 51)
        self.fs_ok(0x35)
        self.assertEqual(self.fs(0x0C, bytes.fromhex("F0030500"))[0], 9)
        self.assertEqual(self.fs(0x4D, tlv(1162, b"x"))[0], 2)  # no item
        self.assertEqual(self.tags()["log"], [])


if __name__ == "__main__":
    unittest.main()
