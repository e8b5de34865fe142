"""The emulated fiscal storage: documents kept and read back, the receipt of the
storage, the exchange buffer, marking codes and notifications."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from emutest import DeviceTestCase, PW30, n  # noqa: E402
from tvxemu.frames import crc16  # noqa: E402

UNSET = b"\xff" * 5


class FsTestCase(DeviceTestCase):
    def fs(self, low, payload=b""):
        """(error, fields) of a two-byte command with the administrator's password."""
        a = self.v1(self.c, bytes([0xFF, low]) + PW30 + payload)
        self.assertEqual(a[:2], bytes([0xFF, low]))
        return a[2], a[3:]

    def fs_ok(self, low, payload=b""):
        error, fields = self.fs(low, payload)
        self.assertEqual(error, 0, "command FF%02X answered error %d" % (low, error))
        return fields

    def sale(self, quantity=1000000, price=10000, text="Item".encode("cp1251")):
        self.fs_ok(0x46, bytes([1]) + n(quantity, 6) + n(price, 5) + UNSET + UNSET + bytes([0, 1, 4, 1]) + text)

    def close(self, cash):
        fields = self.fs_ok(0x45, n(cash, 5) + bytes(75) + b"\x00" + bytes(30) + b"\x01")
        return int.from_bytes(fields[:5], "little"), int.from_bytes(fields[5:9], "little")


class Documents(FsTestCase):
    def test_receipt_is_kept_and_found(self):
        self.sale(1500000, 10000)
        change, number = self.close(20000)
        self.assertEqual(change, 5000)
        found = self.fs_ok(0x0A, n(number, 4))
        self.assertEqual(found[0], 3)  # receipt
        self.assertEqual(int.from_bytes(found[7:11], "little"), number)
        self.assertEqual(found[15], 1)  # sale
        self.assertEqual(int.from_bytes(found[16:21], "little"), 15000)
        self.assertEqual(self.fs(0x0A, n(number + 100, 4))[0], 8)

    def test_document_read_in_tlv_portions(self):
        self.sale()
        _, number = self.close(10000)
        head = self.fs_ok(0x3A, n(number, 4))
        self.assertEqual(int.from_bytes(head[:2], "little"), 3)
        length = int.from_bytes(head[2:4], "little")
        data = b""
        while True:
            error, portion = self.fs(0x3B)
            if error:
                self.assertEqual(error, 8)
                break
            self.assertEqual(len(portion), 4 + int.from_bytes(portion[2:4], "little"))
            data += portion
        self.assertEqual(len(data), length)
        self.assertEqual(data[:2], (1012).to_bytes(2, "little"))

    def test_registration_layouts(self):
        first = self.fs_ok(0x0A, n(1, 4))
        self.assertEqual(first[0], 1)
        self.assertEqual(len(first), 15 + 12 + 20 + 2 + 13)
        self.fs_ok(0x05, b"\x02")
        fields = self.fs_ok(0x34, b"7702000000".ljust(12) + b"1".ljust(20) + bytes([1, 0, 4]))
        number = int.from_bytes(fields[:4], "little")
        change = self.fs_ok(0x0A, n(number, 4))
        self.assertEqual(change[0], 11)
        self.assertEqual(len(change), 15 + 12 + 20 + 2 + 1)
        self.assertEqual(change[-1], 4)
        self.assertEqual(self.fs(0x06, bytes(34))[0], 2)  # no report begun

    def test_tlv_needs_a_document(self):
        self.assertEqual(self.fs(0x0C, bytes.fromhex("F003010041"))[0], 2)
        self.sale()
        self.assertEqual(self.fs(0x0C, bytes.fromhex("F0030500"))[0], 9)  # value runs past the data
        self.fs_ok(0x0C, bytes.fromhex("F003010041"))


class Exchange(FsTestCase):
    def test_message_read_and_reply_written(self):
        self.emu.control(cmd="fs_message", data="00" * 200)
        head = self.fs_ok(0x30)
        self.assertEqual(int.from_bytes(head[:2], "little"), 200)
        self.assertEqual(self.fs_ok(0x31, n(128, 2) + bytes([72])), bytes(72))
        self.assertEqual(self.fs(0x31, n(128, 2) + bytes([73]))[0], 9)
        block = self.fs_ok(0x32, n(3, 2))[0]
        self.assertGreater(block, 0)
        self.assertEqual(self.fs(0x33, n(1, 2) + bytes([1]) + b"A")[0], 9)  # not at the next offset
        self.fs_ok(0x33, n(0, 2) + bytes([3]) + b"ABC")
        self.assertEqual(self.emu.control(cmd="state")["state"]["fs"]["ofd_replies"], ["414243"])
        self.assertEqual(int.from_bytes(self.fs_ok(0x30)[:2], "little"), 0)


class Marking(FsTestCase):
    CODE = b"0104601234567890215abcdefghijkl"

    def check(self):
        return self.fs_ok(0x61, bytes([1, 0, len(self.CODE), 0]) + self.CODE)

    def test_check_accept_assign(self):
        result = self.check()
        self.assertEqual(result[:5], bytes([0x0F, 0, 5, 3, 0]))
        self.assertEqual(self.fs_ok(0x69, b"\x01"), b"\x0f")
        self.sale()
        bound = self.fs_ok(0x67, bytes([len(self.CODE)]) + self.CODE + n(255, 4))
        self.assertEqual(bound[:3], b"\x44\x4d\x01")
        self.assertEqual(self.fs(0x67, bytes([len(self.CODE)]) + self.CODE)[0], 2)  # already bound
        self.close(10000)
        self.assertEqual(int.from_bytes(self.fs_ok(0x68)[1:3], "little"), 1)

    def test_decline_and_server_error(self):
        self.emu.control(cmd="marking", server_parts=2, server_error=5)
        self.assertEqual(self.check(), bytes([0x0F, 0, 5, 2, 5]))
        self.assertEqual(self.fs_ok(0x69, b"\x00"), b"\x00")
        self.assertEqual(self.fs(0x69, b"\x00")[0], 2)

    def test_notification_blocks_and_confirmation(self):
        data = bytes(range(256)) * 1
        self.emu.control(cmd="notification", data=data.hex())
        begin = self.fs_ok(0x71)
        number = int.from_bytes(begin[2:6], "little")
        self.assertEqual(int.from_bytes(begin[6:8], "little"), 256)
        read = b""
        while len(read) < 256:
            block = self.fs_ok(0x72)
            size = int.from_bytes(block[8:10], "little")
            self.assertEqual(int.from_bytes(block[6:8], "little"), len(read))
            read += block[10:10 + size]
        self.assertEqual(read, data)
        self.assertEqual(self.fs(0x73, n(number, 4) + n(crc16(data) ^ 1, 2))[0], 9)
        self.fs_ok(0x73, n(number, 4) + n(crc16(data), 2))
        self.assertEqual(self.fs(0x71)[0], 8)

    def test_numbered_notification_with_cut_blocks(self):
        self.emu.control(cmd="notification", data=bytes(range(30)).hex(), number=4000000000, cut=4)
        self.emu.control(cmd="notification", data="AA")
        begin = self.fs_ok(0x71)
        self.assertEqual((int.from_bytes(begin[0:2], "little"), int.from_bytes(begin[2:6], "little")),
                         (2, 4000000000))
        block = self.fs_ok(0x72)
        # Number, size, offset, the whole length announced, 4 bytes fewer carried.
        self.assertEqual(block, n(4000000000, 4) + n(30, 2) + n(0, 2) + n(30, 2) + bytes(range(26)))
        self.fs_ok(0x73, n(4000000000, 4) + n(crc16(bytes(range(30))), 2))
        self.assertEqual(self.fs_ok(0x71)[2:8], n(4000000001, 4) + n(1, 2))


if __name__ == "__main__":
    unittest.main()
