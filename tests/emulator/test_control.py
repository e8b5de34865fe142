"""The control interface, command examples byte for byte and printing that keeps
the device busy."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tvxemu import frames  # noqa: E402
from emutest import DeviceTestCase, EmulatorProcess, v1_exchange, PW30, n  # noqa: E402


class ControlInterface(DeviceTestCase):
    def test_state_and_registers(self):
        self.run_ok(bytes([0x50]) + PW30 + n(1234, 5))
        state = self.emu.control(cmd="state")["state"]
        self.assertEqual(state["cash_registers"]["241"], 1234)
        self.assertEqual(state["executed"]["50"], 1)
        self.assertEqual(self.emu.control(cmd="register", number=241)["value"], 1234)
        self.emu.control(cmd="register", number=241, value=99)
        self.assertEqual(self.cash(241), 99)
        self.emu.control(cmd="register", kind="operation", number=158, value=7)
        self.assertEqual(self.op(158), 7)

    def test_connections_and_drop(self):
        other = self.connect()
        self.v1(other, b"\xFC")
        conns = self.emu.control(cmd="connections")["connections"]
        self.assertEqual(len(conns), 2)
        target = self.journal(kind="request")[-1]["conn"]
        self.assertEqual(self.emu.control(cmd="drop", conn=target)["dropped"], [target])
        self.assertTrue(other.closed())
        self.assertEqual(self.run_ok(bytes([0x13]) + PW30), b"\x1E")

    def test_mark_and_pending(self):
        self.emu.control(cmd="mark", text="here")
        self.assertEqual(self.journal(kind="mark")[0]["text"], "here")
        self.emu.control(cmd="pending", data="130000")
        self.c.send(b"\x05")
        self.assertEqual(self.c.recv_exact(7), b"\x06" + frames.v1_frame(bytes.fromhex("130000")))
        self.c.send(b"\x06")

    def test_set(self):
        self.emu.control(cmd="set", submode_forced=3, ecr_flags=0x0102)
        status = self.run_ok(bytes([0x10]) + PW30)
        self.assertEqual(status[4], 3)
        self.assertEqual(status[1:3], n(0x0102, 2))
        self.emu.control(cmd="set", profile={"model": {"name": "Other"}})
        self.assertEqual(self.v1(self.c, b"\xFC")[8:], b"Other")
        with self.assertRaises(AssertionError):
            self.emu.control(cmd="set", nonsense=1)
        with self.assertRaises(AssertionError):
            self.emu.control(cmd="no such command")

    def test_bad_json_is_answered(self):
        import json
        import socket

        with socket.create_connection(("127.0.0.1", self.emu.control_port), timeout=5) as s:
            s.sendall(b"not json\n")
            answer = json.loads(s.makefile("rb").readline())
        self.assertFalse(answer["ok"])

    def test_reset(self):
        self.run_ok(bytes([0xE0]) + PW30)
        self.emu.control(cmd="reset")
        self.assertEqual(self.mode(), 0x04)


class CommandExamples(DeviceTestCase):
    def test_sale_example(self):
        # Quantity 1000, price 12345, department 1, no taxes, text Milk: 60 bytes.
        sale = bytes.fromhex("80") + PW30 + bytes.fromhex("E803000000 3930000000 01 00000000") + b"Milk" + bytes(36)
        self.assertEqual(len(sale), 60)
        self.assertEqual(self.run_ok(sale), b"\x1E")
        self.assertEqual(self.emu.control(cmd="state")["state"]["receipt"]["subtotal"], 12345)
        self.assertEqual(self.emu.control(cmd="state")["state"]["receipt"]["lines"][0]["text"], "Milk")

    def test_text_longer_than_the_default_maximum(self):
        sale = bytes([0x80]) + PW30 + n(1000, 5) + n(1, 5) + bytes(5) + b"X" * 200
        self.assertEqual(self.run_ok(sale), b"\x1E")

    def test_register_numbers_of_two_bytes(self):
        self.assertEqual(self.run_ok(bytes([0x1A]) + PW30 + n(4096, 2)), b"\x1E" + bytes(6))
        self.assertEqual(self.run_ok(bytes([0x1A]) + PW30 + bytes([200])), b"\x1E" + bytes(6))

    def test_fiscal_reports(self):
        self.run_ok(bytes([0xE0]) + PW30)
        self.run_ok(bytes([0x41]) + PW30)
        self.assertEqual(len(self.run_ok(bytes([0x64]) + PW30)), 10)
        self.assertEqual(len(self.run_ok(bytes([0x67]) + PW30 + b"\x01" + n(1, 2) + n(300, 2))), 10)
        self.assertEqual(self.run_err(bytes([0x67]) + PW30 + b"\x01" + n(3, 2) + n(1, 2)), 51)
        self.assertEqual(len(self.run_ok(bytes([0x62]) + PW30 + b"\x00")), 1 + 8 + 18)
        a = self.run_ok(bytes([0x65]) + PW30 + n(777, 4) + n(1234567890, 5) + n(1000000000, 6))
        self.assertEqual(a[:2], bytes([2, 28]))
        a = self.run_ok(bytes([0x69]) + PW30 + b"\x01")
        self.assertEqual(a[:15], n(777, 4) + n(1234567890, 5) + n(1000000000, 6))

    def test_request_examples_are_understood(self):
        self.emu.control(cmd="set", service_password=0x11223344)
        sc = n(0x11223344, 4)
        self.run_ok(bytes([0xE0]) + PW30)
        self.run_ok(bytes([0x41]) + PW30)
        examples = [
            ("66" + PW30.hex() + "01" + "010118" + "1F0118", 0),  # fiscal report over January 2024
            ("67" + PW30.hex() + "01" + "0100" + "2C01", 0),  # sessions 1 to 300
            ("60" + sc.hex() + "313233" + "00" * 5, 0),  # serial number text 123
            ("14" + PW30.hex() + "00" + "06" + "98", 0),  # exchange timeout 500 ms
            ("1E" + PW30.hex() + "06" + "0100" + "01" + "E803", 0),  # tax rate cell, 2 bytes
            ("1A" + PW30.hex() + "2C01", 0),  # register 300
            ("1A" + PW30.hex() + "C8", 0),  # register 200
            ("6B37", 0),
            ("FEF5" + "30" * 11 + "3132333435", 0),
            ("FEF300000000", 0),
            ("FF4C" + PW30.hex() + "01", 0),
            ("FF66" + PW30.hex() + "00" * 16, 0),
            ("FF53", 0),
            ("61", 0),
        ]
        for request, error in examples:
            with self.subTest(request=request):
                self.assertEqual(self.v1(self.c, bytes.fromhex(request))[1 if request[:2] != "FF" else 2], error)

    def test_document_header(self):
        self.assertEqual(self.run_ok(bytes([0x18]) + PW30 + b"X" + bytes(29) + n(7, 2)), b"\x1E" + n(7, 2))
        self.assertEqual(self.emu.control(cmd="printed")["printed"][-1]["title"], "X")


class PrintBusy(unittest.TestCase):
    def test_busy_for_a_time(self):
        emu = EmulatorProcess("--print-busy-ms", "1500", control=False)
        try:
            c = emu.connect()
            line = bytes([0x17]) + PW30 + b"\x02" + bytes(40)
            self.assertEqual(v1_exchange(self, c, line), b"\x17\x00\x1E")
            self.assertEqual(v1_exchange(self, c, bytes([0x13]) + PW30), b"\x13\x50")
            self.assertEqual(v1_exchange(self, c, bytes([0x10]) + PW30)[6], 5)
            deadline = time.monotonic() + 20
            while v1_exchange(self, c, bytes([0x13]) + PW30) != b"\x13\x00\x1E":
                self.assertLess(time.monotonic(), deadline, "still busy")
                time.sleep(0.05)
            self.assertEqual(v1_exchange(self, c, bytes([0x10]) + PW30)[6], 0)
            c.close()
        finally:
            emu.close()


if __name__ == "__main__":
    unittest.main()


class Robustness(DeviceTestCase):
    def test_a_failing_handler_answers_57_and_is_journalled(self):
        self.emu.control(cmd="set", profile={"fonts": 5})
        self.assertEqual(self.run_err(bytes([0x26]) + PW30 + b"\x01"), 57)
        self.assertIn("Traceback", self.journal(kind="internal_error")[0]["traceback"])
        self.assertEqual(self.run_ok(bytes([0x13]) + PW30), b"\x1E")

    def test_answer_too_long_for_v1(self):
        self.emu.control(cmd="set", profile={"fs": {"implementation": "x" * 300}})
        self.assertEqual(self.v1(self.c, bytes([0xFF, 0x74]) + PW30), b"\xFF\x74\x7E")
        answer_id, data = self.v2(self.connect(), 1, bytes([0xFF, 0x74]) + PW30)
        self.assertEqual(data[:3], b"\xFF\x74\x00")
        self.assertEqual(len(data), 3 + 301)


class PaperAndModes(DeviceTestCase):
    def status(self):
        a = self.run_ok(bytes([0x10]) + PW30)
        return a[3], a[4]  # mode, submode

    def test_paper_out_and_continue(self):
        self.emu.control(cmd="set", paper="active_absent")
        self.assertEqual(self.status()[1], 2)
        self.assertEqual(self.run_err(bytes([0x17]) + PW30 + b"\x02" + bytes(40)), 107)
        self.assertEqual(self.run_ok(bytes([0xD1]) + PW30)[9], 0)  # printer not ready
        self.emu.control(cmd="set", paper="after_absent")
        self.assertEqual(self.status()[1], 3)
        self.run_ok(bytes([0xB0]) + PW30)
        self.assertEqual(self.status()[1], 0)
        self.assertEqual(self.run_ok(bytes([0xD1]) + PW30)[9], 1)

    def test_dump_and_test_run_modes(self):
        self.assertEqual(self.run_ok(bytes([0x01]) + PW30 + b"\x01"), n(3, 2))
        self.assertEqual(self.status()[0], 1)
        block = self.run_ok(bytes([0x02]) + PW30)
        self.assertEqual((block[0], block[1:3], len(block)), (1, n(0, 2), 3 + 32))
        self.run_ok(bytes([0x03]) + PW30)
        self.assertEqual(self.status()[0], 4)
        self.assertEqual(self.run_err(bytes([0x02]) + PW30), 52)
        self.run_ok(bytes([0x19]) + PW30 + b"\x01")
        self.assertEqual(self.status()[0], 10)
        self.run_ok(bytes([0x2B]) + PW30)
        self.assertEqual(self.status()[0], 4)
