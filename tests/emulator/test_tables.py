"""Settings tables as an export and an import walk them: every table's structure
(0x2D) until error 93, every field's structure (0x2E), every cell (0x1F) at its
width, writes (0x1E) at full width, and tables locked against the administrator."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from emutest import DeviceTestCase, PW30, PW1, n  # noqa: E402

SERVICE = n(0, 4)  # the service-centre password of a fresh device


def cell(table, row, field):
    return bytes([table]) + n(row, 2) + bytes([field])


class Walk(DeviceTestCase):
    def structure(self):
        """{table: (name, rows, [(name, type, size, min, max)])} read the way an export does."""
        tables = {}
        t = 1
        while True:
            a = self.v1(self.c, bytes([0x2D]) + PW30 + bytes([t]))
            if a[1] == 93:
                break
            self.assertEqual(a[1], 0)
            a = a[2:]
            self.assertEqual(len(a), 43)
            rows, count = int.from_bytes(a[40:42], "little"), a[42]
            fields = []
            for f in range(1, count + 1):
                b = self.run_ok(bytes([0x2E]) + PW30 + bytes([t, f]))
                ftype, size = b[40], b[41]
                if ftype == 0:
                    self.assertEqual(len(b), 42 + 2 * size)
                    lo, hi = int.from_bytes(b[42:42 + size], "little"), int.from_bytes(b[42 + size:], "little")
                else:
                    self.assertEqual(len(b), 42)
                    lo = hi = 0
                fields.append((b[:40].split(b"\x00")[0].decode("cp1251"), ftype, size, lo, hi))
            tables[t] = (a[:40].split(b"\x00")[0].decode("cp1251"), rows, fields)
            t += 1
        return tables

    def test_every_cell_reads_at_its_width(self):
        tables = self.structure()
        self.assertEqual(sorted(tables), list(range(1, 26)))
        kinds = set()
        for t, (_, rows, fields) in tables.items():
            self.assertGreater(rows, 0)
            for r in range(1, rows + 1):
                for f, (_, ftype, size, lo, hi) in enumerate(fields, start=1):
                    raw = self.run_ok(bytes([0x1F]) + PW30 + cell(t, r, f))
                    self.assertEqual(len(raw), size, (t, r, f))
                    if ftype == 0:
                        self.assertTrue(lo <= int.from_bytes(raw, "little") <= hi, (t, r, f))
                    kinds.add((ftype, size))
        # Numbers of 1, 2, 3, 4 and 6 bytes and texts of several widths, tables of several rows.
        self.assertTrue({(0, 1), (0, 2), (0, 3), (0, 4), (0, 6)} <= kinds)
        self.assertGreaterEqual(len([k for k in kinds if k[0] == 1]), 4)
        self.assertGreaterEqual(len([t for t in tables.values() if t[1] > 1 and len(t[2]) > 1]), 2)
        cells = self.emu.control(cmd="tables")["cells"]
        self.assertEqual(len(cells), sum(rows * len(fields) for _, rows, fields in tables.values()))
        self.assertEqual(cells[0][:3], [1, 1, 1])
        self.assertEqual(self.emu.control(cmd="tables", table=2)["cells"][1], [2, 1, 2, "Operator 1"])

    def test_text_at_full_width(self):
        text = "".join(chr(0x41 + i % 26) for i in range(64)).encode("cp1251")
        self.run_ok(bytes([0x1E]) + PW30 + cell(19, 1, 1) + text)
        self.assertEqual(self.run_ok(bytes([0x1F]) + PW30 + cell(19, 1, 1)), text)
        self.assertEqual(self.emu.control(cmd="table", table=19, field=1)["value"], text.decode())
        self.run_ok(bytes([0x1E]) + PW30 + cell(4, 14, 1) + "Чек".encode("cp1251").ljust(48, b"\x00"))
        self.assertEqual(self.emu.control(cmd="table", table=4, row=14, field=1)["value"], "Чек")
        self.assertEqual(self.run_err(bytes([0x1E]) + PW30 + cell(19, 1, 1) + text + b"A"), 51)


class Locks(DeviceTestCase):
    def test_locked_table_refuses_the_administrator(self):
        self.emu.control(cmd="table_lock", table=5)
        self.emu.control(cmd="table_lock", table=6, field=2)
        name = b"CARD".ljust(30, b"\x00")
        self.assertEqual(self.run_err(bytes([0x1E]) + PW30 + cell(5, 2, 1) + name), 79)
        self.assertEqual(self.run_err(bytes([0x1E]) + PW30 + cell(6, 1, 2) + name), 79)
        self.run_ok(bytes([0x1E]) + PW30 + cell(6, 1, 1) + n(1800, 2))  # the other field of table 6
        self.run_ok(bytes([0x1E]) + SERVICE + cell(5, 2, 1) + name)  # the service centre may
        self.assertEqual(self.run_ok(bytes([0x1F]) + PW30 + cell(5, 2, 1)), name)  # reads go on
        self.emu.control(cmd="table_lock", table=5, error=122, service_too=True)
        self.assertEqual(self.run_err(bytes([0x1E]) + SERVICE + cell(5, 2, 1) + name), 122)
        self.emu.control(cmd="table_lock", table=5, error=0)
        self.run_ok(bytes([0x1E]) + PW30 + cell(5, 2, 1) + name)

    def test_operator_password_reads_but_cannot_write(self):
        self.assertEqual(self.run_ok(bytes([0x1F]) + PW1 + cell(7, 3, 1))[:12], b"DEPARTMENT 3")
        self.assertEqual(self.run_err(bytes([0x1E]) + PW1 + cell(7, 3, 1) + bytes(30)), 79)
        self.assertEqual(self.run_err(bytes([0x1E]) + n(12345678, 4) + cell(7, 3, 1) + bytes(30)), 79)


class FamilyOneTables(DeviceTestCase):
    emulator_args = ("--profile", "vortill")

    def test_table_1_goes_on_to_field_50(self):
        a = self.run_ok(bytes([0x2D]) + PW30 + b"\x01")
        self.assertEqual((int.from_bytes(a[40:42], "little"), a[42]), (1, 50))
        b = self.run_ok(bytes([0x2E]) + PW30 + bytes([1, 50]))
        self.assertEqual(b[40:], bytes([0, 1, 0, 1]))  # a number of one byte, 0..1
        self.assertEqual(self.run_ok(bytes([0x1F]) + PW30 + cell(1, 1, 50)), b"\x00")
        self.run_ok(bytes([0x1E]) + PW30 + cell(1, 1, 50) + b"\x01")
        self.assertEqual(self.emu.control(cmd="table", table=1, field=50)["value"], 1)
        self.assertEqual(self.run_err(bytes([0x1F]) + PW30 + cell(1, 1, 51)), 51)

    def test_other_families_stop_at_field_7(self):
        # The tables follow the profile of the time they are made (here by 0x24).
        self.emu.control(cmd="set", profile={"model": {"model": 0}, "params": {"flags": 0}})
        self.run_ok(bytes([0x24]) + PW30)
        self.assertEqual(self.run_ok(bytes([0x2D]) + PW30 + b"\x01")[42], 7)
        self.assertEqual(self.run_err(bytes([0x1F]) + PW30 + cell(1, 1, 8)), 51)
        self.emu.control(cmd="set", profile={"model": {"model": 45}})
        self.run_ok(bytes([0x24]) + PW30)
        self.assertEqual(self.run_ok(bytes([0x2D]) + PW30 + b"\x01")[42], 50)

if __name__ == "__main__":
    unittest.main()
