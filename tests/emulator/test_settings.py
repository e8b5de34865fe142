"""Settings tables, the clock, printing records and the fiscal-storage queries."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from emutest import DeviceTestCase as ReceiptTestCase, EmulatorProcess, v1_exchange, PW30, PW1, n, line, close  # noqa: E402


def cell(table, row, field):
    return bytes([table]) + n(row, 2) + bytes([field])


class Tables(ReceiptTestCase):
    def test_table_structure(self):
        a = self.run_ok(bytes([0x2D]) + PW30 + b"\x02")
        self.assertEqual(len(a), 43)
        self.assertEqual(a[:40].rstrip(b"\x00"), b"Cashier and admin's passwords")
        self.assertEqual((int.from_bytes(a[40:42], "little"), a[42]), (30, 2))
        self.assertEqual(self.run_err(bytes([0x2D]) + PW30 + b"\x1A"), 93)  # table 26 ends the walk
        self.assertEqual(self.run_err(bytes([0x2D]) + PW30 + b"\x00"), 93)

    def test_field_structure(self):
        a = self.run_ok(bytes([0x2E]) + PW30 + b"\x02\x01")
        self.assertEqual(a[40:42], b"\x00\x04")  # number, 4 bytes
        self.assertEqual((int.from_bytes(a[42:46], "little"), int.from_bytes(a[46:50], "little")), (0, 99999999))
        a = self.run_ok(bytes([0x2E]) + PW30 + b"\x02\x02")
        self.assertEqual(a[40:], b"\x01\x15")  # text of 21 bytes, no range
        self.assertEqual(self.run_err(bytes([0x2E]) + PW30 + b"\x02\x03"), 51)

    def test_cells(self):
        self.assertEqual(self.run_ok(bytes([0x1F]) + PW30 + cell(6, 1, 1)), n(2000, 2))
        self.run_ok(bytes([0x1E]) + PW30 + cell(6, 1, 1) + n(1800, 2))
        self.assertEqual(self.run_ok(bytes([0x1F]) + PW30 + cell(6, 1, 1)), n(1800, 2))
        self.run_ok(bytes([0x1E]) + PW30 + cell(2, 1, 2) + b"Anna".ljust(21, b"\x00"))
        self.assertEqual(self.run_ok(bytes([0x1F]) + PW1 + cell(2, 1, 2)), b"Anna".ljust(21, b"\x00"))
        cases = [
            (cell(6, 1, 1) + n(10000, 2), 51),  # above the field's maximum
            (cell(6, 1, 1) + n(1, 1), 51),  # number of the wrong width
            (cell(6, 7, 1) + n(1, 2), 51),  # no such row
            (cell(6, 1, 3) + n(1, 2), 51),  # no such field
            (cell(2, 1, 2) + bytes(22), 51),  # text longer than the field
            (cell(40, 1, 1) + n(1, 1), 93),  # no such table
        ]
        for data, error in cases:
            with self.subTest(data=data.hex()):
                self.assertEqual(self.run_err(bytes([0x1E]) + PW30 + data), error)
        # Writing needs the administrator (or the service centre).
        self.assertEqual(self.run_err(bytes([0x1E]) + PW1 + cell(6, 1, 1) + n(1, 2)), 79)
        self.run_ok(bytes([0x1E]) + n(0, 4) + cell(6, 1, 1) + n(1, 2))

    def test_six_byte_number_cell(self):
        self.run_ok(bytes([0x1E]) + PW30 + cell(1, 1, 7) + bytes.fromhex("00CA9A3B0000"))
        self.assertEqual(self.run_ok(bytes([0x1F]) + PW30 + cell(1, 1, 7)), bytes.fromhex("00CA9A3B0000"))
        self.assertEqual(self.emu.control(cmd="table", table=1, field=7)["value"], 1000000000)

    def test_three_byte_number_cell(self):
        a = self.run_ok(bytes([0x2E]) + PW30 + b"\x16\x02")
        self.assertEqual(a[40:], b"\x00\x03" + bytes(3) + b"\xFF\xFF\xFF")
        self.run_ok(bytes([0x1E]) + PW30 + cell(22, 1, 2) + n(0x123456, 3))
        self.assertEqual(self.run_ok(bytes([0x1F]) + PW30 + cell(22, 1, 2)), n(0x123456, 3))

    def test_operator_password_lives_in_table_2(self):
        self.run_ok(bytes([0x1E]) + PW30 + cell(2, 1, 1) + n(4242, 4))
        self.assertEqual(self.run_err(bytes([0x13]) + PW1), 79)
        self.assertEqual(self.run_ok(bytes([0x13]) + n(4242, 4)), b"\x01")

    def test_uin_cell(self):
        a = self.run_ok(bytes([0x1F]) + PW30 + cell(23, 1, 11))
        self.assertEqual(a.rstrip(b"\x00"), b"0015ABCDEF012345")

    def test_control_reads_and_writes_cells(self):
        self.emu.control(cmd="table", table=19, row=1, field=1, value="ofd.test")
        self.assertEqual(self.run_ok(bytes([0x1F]) + PW30 + cell(19, 1, 1)).rstrip(b"\x00"), b"ofd.test")
        self.assertEqual(self.emu.control(cmd="table", table=19, field=2)["value"], 21101)


class Clock(ReceiptTestCase):
    def device_date(self):
        status = self.run_ok(bytes([0x11]) + PW30)
        return status[23:26], status[26:29]

    def test_date_needs_confirmation(self):
        self.run_ok(bytes([0x22]) + PW30 + bytes([29, 2, 24]))
        self.assertEqual(self.mode(), 6)
        self.run_ok(bytes([0x23]) + PW30 + bytes([29, 2, 24]))
        self.assertEqual(self.mode(), 4)
        self.assertEqual(self.device_date()[0], bytes([29, 2, 24]))

    def test_confirmation_with_another_date_fails(self):
        self.run_ok(bytes([0x22]) + PW30 + bytes([1, 3, 24]))
        self.assertEqual(self.run_err(bytes([0x23]) + PW30 + bytes([2, 3, 24])), 51)
        self.assertEqual(self.run_err(bytes([0x23]) + PW30 + bytes([1, 3, 24])), 115)
        self.assertEqual(self.run_err(bytes([0x22]) + PW30 + bytes([31, 4, 24])), 51)

    def test_time(self):
        self.run_ok(bytes([0x21]) + PW30 + bytes([23, 59, 30]))
        self.assertEqual(self.device_date()[1][:2], bytes([23, 59]))
        self.emu.control(cmd="set", clock="2024-05-01 12:00:00")
        self.assertEqual(self.device_date()[0], bytes([1, 5, 24]))

    def test_decimal_point(self):
        self.run_ok(bytes([0x20]) + PW30 + b"\x00")
        self.run_ok(bytes([0x20]) + PW30 + b"\x01")
        self.assertEqual(self.run_err(bytes([0x20]) + PW30 + b"\x02"), 51)
        self.run_ok(bytes([0xE0]) + PW30)
        self.assertEqual(self.run_err(bytes([0x20]) + PW30 + b"\x00"), 60)

    def test_exchange_parameters(self):
        self.run_ok(bytes([0x14]) + PW30 + bytes([0, 6, 152]))
        self.assertEqual(self.run_ok(bytes([0x15]) + PW30 + b"\x00"), bytes([30, 6, 152]))


class StoppedClock(ReceiptTestCase):
    emulator_args = ("--clock", "2024-02-29 23:59:58")
    device_date = Clock.device_date

    def test_clock_stands_still(self):
        first = self.device_date()
        self.assertEqual(first, (bytes([29, 2, 24]), bytes([23, 59, 58])))
        time.sleep(2.1)  # a running clock would be past midnight by now
        self.assertEqual(self.device_date(), first)

    def test_set_time_moves_the_stopped_clock(self):
        self.run_ok(bytes([0x21]) + PW30 + bytes([10, 20, 30]))
        self.assertEqual(self.device_date(), (bytes([29, 2, 24]), bytes([10, 20, 30])))
        self.emu.control(cmd="set", clock="2025-01-02 03:04:05")
        self.assertEqual(self.device_date(), (bytes([2, 1, 25]), bytes([3, 4, 5])))
        self.emu.control(cmd="reset")
        self.assertEqual(self.device_date()[1], bytes([23, 59, 58]))


class Printing(ReceiptTestCase):
    def printed(self):
        return self.emu.control(cmd="printed")["printed"]

    def test_lines_are_recorded(self):
        self.run_ok(bytes([0x17]) + PW30 + b"\x02" + b"ABC".ljust(40, b"\x00"))
        self.run_ok(bytes([0x12]) + PW30 + b"\x02" + b"BOLD".ljust(20, b"\x00"))
        self.run_ok(bytes([0x2F]) + PW30 + b"\x02\x02" + "Привет".encode("cp1251").ljust(40, b"\x00"))
        self.run_ok(bytes([0x29]) + PW30 + b"\x02\x03")
        self.run_ok(bytes([0x25]) + PW30 + b"\x01")
        got = [(p["code"], p.get("text")) for p in self.printed()]
        self.assertEqual(got, [(0x17, "ABC"), (0x12, "BOLD"), (0x2F, "Привет"), (0x29, None), (0x25, None)])

    def test_extended_graphics_flags_byte(self):
        self.run_ok(bytes([0xC4]) + PW30 + n(1, 2) + b"\xFF" * 8)
        self.run_ok(bytes([0xC3]) + PW30 + n(1, 2) + n(1, 2) + b"\x02")
        self.assertEqual(self.run_err(bytes([0xC3]) + PW30 + n(1, 2) + n(1, 2)), 126)
        self.assertEqual(self.printed()[-1]["lines"], ["FF" * 8])

    def test_barcode_line_is_padded_to_the_line_width(self):
        self.assertEqual(self.run_err(bytes([0xC5]) + PW30 + n(3, 2) + b"\x02" + bytes(10)), 126)
        self.run_ok(bytes([0xC5]) + PW30 + n(3, 2) + b"\x02" + bytes(10) + bytes(54))

    def test_two_dimensional_barcode_from_blocks(self):
        self.run_ok(bytes([0xDD]) + PW30 + b"\x00\x00" + b"A" * 64)
        self.run_ok(bytes([0xDD]) + PW30 + b"\x00\x01" + b"B" * 6)
        self.assertEqual(self.run_err(bytes([0xDD]) + PW30 + b"\x00\x80" + b"C"), 51)
        self.run_ok(bytes([0xDE]) + PW30 + b"\x43" + n(70, 2) + b"\x00" + bytes(5) + b"\x01")
        p = self.printed()[-1]
        self.assertEqual((p["type"], p["delayed"], p["data"]), (3, True, "A" * 64 + "B" * 6))

    def test_graphics_512(self):
        self.run_ok(bytes([0x4E]) + PW30 + bytes([2]) + n(1, 2) + n(2, 2) + b"\x00" + b"\x01\x02\x03\x04")
        self.run_ok(bytes([0x4D]) + PW30 + n(1, 2) + n(2, 2) + b"\x01\x01\x02")
        self.assertEqual(self.printed()[-1]["lines"], ["0102", "0304"])

    def test_custom_glyph(self):
        glyph = b"\xFE\x03" + b"\x41" + n(12, 2) + n(24, 2) + bytes(48)
        self.assertEqual(self.v1(self.c, glyph), b"\xFE\x00")
        self.assertEqual(self.v1(self.c, glyph[:-1]), b"\xFE\x33")

    def test_service_commands(self):
        self.assertEqual(self.v1(self.c, bytes.fromhex("FEEC00000000"))[:2], b"\xFE\x00")
        self.assertEqual(len(self.v1(self.c, bytes.fromhex("FEF400000000"))), 2 + 32)
        self.assertEqual(self.v1(self.c, b"\xFE\xF5" + b"0" * 11 + b"12345"), b"\xFE\x00")
        self.assertEqual(self.v1(self.c, bytes.fromhex("FE7700000000")), b"\xFE\x37")
        self.assertEqual(self.v1(self.c, bytes.fromhex("FE0500000000")), b"\xFE\x00")

    def test_graphics_without_flags_byte(self):
        emu = EmulatorProcess("--profile", "no_graphics_flags", control=False)
        try:
            c = emu.connect()
            self.assertEqual(v1_exchange(self, c, bytes([0xC3]) + PW30 + n(1, 2) + n(1, 2)), b"\xC3\x00\x1E")
            self.assertEqual(v1_exchange(self, c, bytes([0xC3]) + PW30 + n(1, 2) + n(1, 2) + b"\x00"), b"\xC3\x7E")
            c.close()
        finally:
            emu.close()


class FiscalStorage(ReceiptTestCase):
    def fs(self, low, fields=b"", password=PW30):
        a = self.v1(self.c, bytes([0xFF, low]) + password + fields)
        self.assertEqual(a[:3], bytes([0xFF, low, 0]), a.hex())
        return a[3:]

    def test_status(self):
        a = self.fs(0x01)
        self.assertEqual(len(a), 5 + 5 + 16 + 4)
        self.assertEqual(a[0], 3)  # fiscal mode
        self.assertEqual(a[10:26], b"9999078900001234")
        self.assertEqual(int.from_bytes(a[26:30], "little"), 1)
        self.run_ok(line(0x80, 1000, 1, 1))
        self.run_ok(close([1]))
        a = self.fs(0x01)
        self.assertEqual(a[3], 1)  # session open
        self.assertEqual(int.from_bytes(a[26:30], "little"), 3)

    def test_information(self):
        self.assertEqual(self.fs(0x02), b"9999078900001234")
        self.assertEqual(self.fs(0x03), bytes([26, 12, 31, 29, 1]))
        version = self.fs(0x04)
        self.assertEqual((version[:16], version[16]), (b"fn_emul_1.0".ljust(16), 1))
        self.assertEqual(len(self.fs(0x09)), 5 + 12 + 20 + 1 + 1 + 1 + 12 + 4 + 4 + 4)
        self.assertEqual(self.fs(0x4C, b"\x01"), self.fs(0x09))
        self.assertEqual(self.v1(self.c, bytes([0xFF, 0x4C]) + PW30 + b"\x05"), b"\xFF\x4C\x09")
        self.assertEqual(len(self.fs(0x63)), 8)
        self.assertEqual(len(self.fs(0x65)), 16)
        self.assertEqual(self.fs(0x66, bytes(range(16))), b"")
        self.assertEqual(self.fs(0x74), "  Эмулятор ФН Tavrix 1.2  ".encode("cp866") + b"\x00")
        self.assertEqual(self.fs(0x75), bytes(8))
        token = self.v1(self.c, b"\xFF\x53")
        self.assertEqual((token[:3], len(token)), (b"\xFF\x53\x00", 13))

    def test_short_fiscal_results(self):
        self.emu.control(cmd="set", profile={"fs": {"long_fiscal_results": False}})
        self.assertEqual(len(self.fs(0x09)), 48)

    def test_exchange_and_session(self):
        self.assertEqual(self.fs(0x39)[2:4], n(0, 2))
        self.assertEqual(self.fs(0x40), bytes([0]) + n(0, 2) + n(0, 2))
        self.run_ok(line(0x80, 1000, 1, 1))
        self.run_ok(close([1]))
        self.assertEqual(self.fs(0x40), bytes([1]) + n(1, 2) + n(1, 2))
        exchange = self.fs(0x39)
        self.assertEqual(int.from_bytes(exchange[2:4], "little"), 2)
        self.assertEqual(int.from_bytes(exchange[4:8], "little"), 2)  # first unsent: the session opening
        self.assertEqual(self.fs(0x3F), n(2, 2))

    def test_fs_needs_a_password(self):
        self.assertEqual(self.v1(self.c, bytes([0xFF, 0x01]) + n(777, 4)), b"\xFF\x01\x4F")


if __name__ == "__main__":
    unittest.main()
