"""The printed picture as control "paper" rebuilds it: text lines with their fonts,
dot rows of the graphics commands in order, barcodes, feeds and cuts; the
graphics buffers and uploaded 2D data; the custom font commands."""

import hashlib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from emutest import DeviceTestCase, PW30, n  # noqa: E402


class Paper(DeviceTestCase):
    def paper(self, since=0):
        return self.emu.control(cmd="paper", since=since)["paper"]

    def test_text_lines_in_order_with_fonts(self):
        self.run_ok(bytes([0x17]) + PW30 + b"\x02" + b"plain".ljust(40, b"\x00"))
        self.run_ok(bytes([0x12]) + PW30 + b"\x02" + b"wide".ljust(20, b"\x00"))
        self.run_ok(bytes([0x2F]) + PW30 + b"\x02\x03" + "Шрифт".encode("cp1251").ljust(40, b"\x00"))
        self.run_ok(bytes([0x17]) + PW30 + b"\x02" + b"x" * 64)
        self.run_ok(bytes([0x29]) + PW30 + b"\x02\x04")
        self.run_ok(bytes([0x25]) + PW30 + b"\x00")
        got = [(e["kind"], e.get("font"), e.get("text"), e.get("lines"), e.get("cut")) for e in self.paper()]
        self.assertEqual(got, [("text", 1, "plain", None, None), ("text", 2, "wide", None, None),
                               ("text", 3, "Шрифт", None, None), ("text", 1, "x" * 64, None, None),
                               ("feed", None, None, 4, None), ("cut", None, None, None, 0)])
        self.assertEqual([e.get("text") for e in self.paper(since=3)], ["x" * 64, None, None])
        self.assertEqual(self.run_err(bytes([0x2F]) + PW30 + b"\x02\x00" + bytes(40)), 51)  # no font 0

    def test_picture_through_graphics_512(self):
        rows = [bytes([(r * 16 + c) & 0xFF for c in range(64)]) for r in range(7)]
        # Three lines per command, as a picture is loaded; the last command carries one line.
        for first in range(0, 7, 3):
            chunk = rows[first:first + 3]
            self.run_ok(bytes([0x4E]) + PW30 + bytes([64]) + n(first + 1, 2) + n(len(chunk), 2) + b"\x01" +
                        b"".join(chunk))
        self.run_ok(bytes([0x4D]) + PW30 + n(1, 2) + n(7, 2) + b"\x01\x01\x02")
        dots = [e for e in self.paper() if e["kind"] == "dots"]
        self.assertEqual([bytes.fromhex(e["line"]) for e in dots], rows)
        self.run_ok(bytes([0x4D]) + PW30 + n(2, 2) + n(3, 2) + b"\x02\x01\x02")  # each line twice
        self.assertEqual([bytes.fromhex(e["line"]) for e in self.paper(since=7)], [rows[1], rows[1], rows[2], rows[2]])
        loaded = self.emu.control(cmd="graphics")["graphics512"]
        self.assertEqual(loaded["7"], rows[6].hex().upper())

    def test_graphics_512_limits(self):
        cases = [
            ("buffer type 2", bytes([10]) + n(1, 2) + n(1, 2) + b"\x02" + bytes(10), 51),
            ("type 0 line of 41 bytes", bytes([41]) + n(1, 2) + n(1, 2) + b"\x00" + bytes(41), 51),
            ("type 1 line of 65 bytes", bytes([65]) + n(1, 2) + n(1, 2) + b"\x01" + bytes(65), 51),
            ("type 0 past line 1200", bytes([40]) + n(1200, 2) + n(2, 2) + b"\x00" + bytes(80), 51),
            ("data short of the lines", bytes([10]) + n(1, 2) + n(2, 2) + b"\x01" + bytes(19), 51),
            ("type 0 line of 40 bytes", bytes([40]) + n(1200, 2) + n(1, 2) + b"\x00" + bytes(40), 0),
            ("extra bytes ignored", bytes([10]) + n(1, 2) + n(2, 2) + b"\x01" + bytes(25), 0),
            ("no lines", bytes([10]) + n(1, 2) + n(0, 2) + b"\x01", 0),
        ]
        for what, payload, error in cases:
            with self.subTest(what):
                self.assertEqual(self.run_err(bytes([0x4E]) + PW30 + payload), error)

    def test_picture_through_extended_graphics(self):
        rows = [bytes([0xFF, 0x03]) + bytes(38)] * 3 + [bytes([0x01]) + bytes(39)]
        self.run_ok(bytes([0xC4]) + PW30 + n(1, 2) + b"".join(rows[:3]))  # three 40-byte lines at once
        self.run_ok(bytes([0xC4]) + PW30 + n(4, 2) + rows[3])
        self.assertEqual(self.run_err(bytes([0xC4]) + PW30 + n(5, 2) + bytes(70)), 51)
        self.run_ok(bytes([0xC3]) + PW30 + n(1, 2) + n(4, 2) + b"\x02")
        self.assertEqual([bytes.fromhex(e["line"]) for e in self.paper()], rows)

    def test_barcode_line_with_text_around(self):
        line = bytes([0xF0, 0x0F]) + bytes(62)
        self.run_ok(bytes([0x2F]) + PW30 + b"\x02\x01" + b"12345".ljust(40, b"\x00"))
        self.run_ok(bytes([0xC5]) + PW30 + n(3, 2) + b"\x02" + line)
        self.run_ok(bytes([0x2F]) + PW30 + b"\x02\x01" + b"12345".ljust(40, b"\x00"))
        kinds = [(e["kind"], e.get("line"), e.get("text")) for e in self.paper()]
        self.assertEqual(kinds, [("text", None, "12345")] + [("dots", line.hex().upper(), None)] * 3 +
                         [("text", None, "12345")])

    def test_numeric_and_2d_barcodes(self):
        self.run_ok(bytes([0xC2]) + PW30 + n(123456789012, 5))
        data = bytes(range(130))
        for block in range(3):
            self.run_ok(bytes([0xDD]) + PW30 + bytes([0, block]) + data[block * 64:block * 64 + 64])
        self.run_ok(bytes([0xDE]) + PW30 + b"\x03" + n(130, 2) + b"\x00" + bytes([1, 2, 3, 4, 5]) + b"\x01")
        paper = self.paper()
        self.assertEqual(paper[0], {"kind": "barcode", "code": 0xC2, "number": 123456789012})
        self.assertEqual((paper[1]["kind"], paper[1]["type"], paper[1]["data"], paper[1]["params"], paper[1]["align"]),
                         ("barcode2d", 3, data.hex().upper(), [1, 2, 3, 4, 5], 1))
        uploads = self.emu.control(cmd="graphics")["uploads"]["0"]
        self.assertEqual(uploads["2"], data[128:].hex().upper())
        self.assertEqual(self.run_err(bytes([0xDE]) + PW30 + b"\x03" + n(131, 2) + b"\x00" + bytes(6)), 51)


class Fonts(DeviceTestCase):
    def service(self, data):
        a = self.v1(self.c, data)
        self.assertEqual(a[0], 0xFE)
        return a[1], a[2:]

    def glyph(self, code, width, height, bitmap):
        return b"\xFE\x03" + bytes([code]) + n(width, 2) + n(height, 2) + bitmap

    def test_glyphs_hash_and_reset(self):
        empty = hashlib.md5(b"").digest()
        self.assertEqual(self.service(bytes.fromhex("FE0900000000")), (0, empty))
        a, b = bytes([0x81, 0x42]), bytes(range(48))
        self.assertEqual(self.service(self.glyph(0x41, 8, 2, a))[0], 0)
        self.assertEqual(self.service(self.glyph(0x20, 12, 24, b))[0], 0)
        self.assertEqual(self.service(self.glyph(0x21, 12, 24, b[:47]))[0], 51)  # bitmap of the wrong size
        self.assertEqual(self.service(self.glyph(0x22, 0, 5, b""))[0], 0)  # width 0: no bitmap bytes
        expected = hashlib.md5(b"\x20" + n(12, 2) + n(24, 2) + b + b"\x22" + n(0, 2) + n(5, 2) +
                               b"\x41" + n(8, 2) + n(2, 2) + a).digest()
        self.assertEqual(self.service(bytes.fromhex("FE0900000000")), (0, expected))
        font = self.emu.control(cmd="font")
        self.assertEqual(font["hash"], expected.hex())
        self.assertEqual(font["glyphs"]["65"], {"width": 8, "height": 2, "bitmap": "8142"})
        self.assertEqual(self.service(bytes.fromhex("FE0A00000000")), (0, b""))
        self.assertEqual(self.service(bytes.fromhex("FE0900000000")), (0, empty))
        self.assertEqual(self.emu.control(cmd="font")["glyphs"], {})
        self.assertEqual(self.service(bytes.fromhex("FE0A00000001"))[0], 51)


if __name__ == "__main__":
    unittest.main()
