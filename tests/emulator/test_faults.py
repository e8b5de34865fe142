"""Each fault switch of the emulator, seen from the client's side of the wire."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tvxemu import frames  # noqa: E402
from emutest import EmulatorTestCase, EmulatorProcess, read_v2, v1_exchange  # noqa: E402

PW30 = bytes([0x1E, 0, 0, 0])
BEEP = bytes([0x13]) + PW30
BEEP_FRAME = frames.v1_frame(BEEP)
BEEP_ANSWER = frames.v1_frame(bytes([0x13, 0x00, 0x1E]))


class V1Faults(EmulatorTestCase):
    def fault(self, name, **params):
        self.emu.control(cmd="fault", name=name, **params)

    def test_nak_instead_of_ack(self):
        self.fault("nak")
        c = self.connect()
        c.send(BEEP_FRAME)
        self.assertEqual(c.recv_exact(1), b"\x15")
        self.assertEqual(c.recv_quiet(0.2), b"")
        self.assertEqual(self.executed(0x13), 0)
        c.send(b"\x05")
        self.assertEqual(c.recv_exact(1), b"\x15")
        self.assertEqual(self.v1(c, BEEP), bytes([0x13, 0x00, 0x1E]))

    def test_garbage_instead_of_ack(self):
        self.fault("garbage", byte=0x7E)
        c = self.connect()
        c.send(BEEP_FRAME)
        self.assertEqual(c.recv_exact(1), b"\x7E")
        self.assertEqual(c.recv_quiet(0.2), b"")
        self.assertEqual(self.executed(0x13), 0)

    def test_mute(self):
        self.fault("mute")
        c = self.connect()
        c.send(BEEP_FRAME)
        self.assertEqual(c.recv_quiet(0.3), b"")
        self.assertEqual(self.executed(0x13), 0)
        c.send(b"\x05")
        self.assertEqual(c.recv_exact(1), b"\x15")

    def test_ack_delay(self):
        self.fault("ack_delay", ms=400)
        c = self.connect()
        start = time.monotonic()
        c.send(BEEP_FRAME)
        self.assertEqual(c.recv_exact(1, 5.0), b"\x06")
        self.assertGreaterEqual(time.monotonic() - start, 0.4)
        self.assertEqual(c.recv_exact(len(BEEP_ANSWER), 5.0), BEEP_ANSWER)
        c.send(b"\x06")

    def test_lost_ack(self):
        self.fault("lost_ack")
        c = self.connect()
        c.send(BEEP_FRAME)
        self.assertEqual(c.recv_exact(len(BEEP_ANSWER)), BEEP_ANSWER)
        c.send(b"\x06")
        self.assertEqual(self.executed(0x13), 1)

    def test_ignored_client_ack_keeps_answer_held(self):
        self.fault("ignore_ack")
        c = self.connect()
        c.send(BEEP_FRAME)
        self.assertEqual(c.recv_exact(1 + len(BEEP_ANSWER)), b"\x06" + BEEP_ANSWER)
        c.send(b"\x06")
        c.send(b"\x05")
        self.assertEqual(c.recv_exact(1 + len(BEEP_ANSWER)), b"\x06" + BEEP_ANSWER)
        c.send(b"\x06")
        c.send(b"\x05")
        self.assertEqual(c.recv_exact(1), b"\x15")
        self.assertEqual(self.executed(0x13), 1)

    def test_bad_lrc(self):
        self.fault("bad_lrc")
        c = self.connect()
        c.send(BEEP_FRAME)
        got = c.recv_exact(1 + len(BEEP_ANSWER))
        self.assertEqual(got[:-1], b"\x06" + BEEP_ANSWER[:-1])
        self.assertEqual(got[-1], BEEP_ANSWER[-1] ^ 0xFF)
        # The client refuses it and asks with ENQ: the held answer comes right.
        c.send(b"\x05")
        self.assertEqual(c.recv_exact(1 + len(BEEP_ANSWER)), b"\x06" + BEEP_ANSWER)
        c.send(b"\x06")
        self.assertEqual(self.executed(0x13), 1)

    def test_delay(self):
        self.fault("delay", ms=500)
        c = self.connect()
        start = time.monotonic()
        c.send(BEEP_FRAME)
        self.assertEqual(c.recv_exact(1), b"\x06")
        self.assertEqual(c.recv_exact(len(BEEP_ANSWER), 5.0), BEEP_ANSWER)
        self.assertGreaterEqual(time.monotonic() - start, 0.5)
        c.send(b"\x06")

    def test_drop_mid_frame(self):
        self.fault("drop", after=3)
        c = self.connect()
        c.send(BEEP_FRAME)
        self.assertEqual(c.recv_exact(1), b"\x06")
        self.assertEqual(c.recv_exact(10, 2.0), BEEP_ANSWER[:3])
        self.assertTrue(c.closed())
        self.assertEqual(self.v1(self.connect(), BEEP), bytes([0x13, 0x00, 0x1E]))

    def test_chunked_answer(self):
        self.fault("chunked", size=1, gap_ms=5)
        c = self.connect()
        c.send(BEEP_FRAME)
        self.assertEqual(c.recv_exact(1 + len(BEEP_ANSWER)), b"\x06" + BEEP_ANSWER)
        c.send(b"\x06")

    def test_pending_answer_at_enq(self):
        self.fault("pending_at_enq", data="FC0001")
        c = self.connect()
        c.send(b"\x05")
        self.assertEqual(c.recv_exact(7), bytes.fromhex("060203FC0001FE"))
        c.send(b"\x06")
        c.send(b"\x05")
        self.assertEqual(c.recv_exact(1), b"\x15")

    def test_burst_of_error_80(self):
        self.fault("busy", count=2)
        c = self.connect()
        self.assertEqual(self.v1(c, BEEP), b"\x13\x50")
        self.assertEqual(self.v1(c, BEEP), b"\x13\x50")
        self.assertEqual(self.v1(c, BEEP), b"\x13\x00\x1E")
        self.assertEqual(self.executed(0x13), 1)

    def test_error_for_some_codes_only(self):
        self.fault("error", error=0x37, codes=[0x13], count=-1)
        c = self.connect()
        self.assertEqual(self.v1(c, BEEP), b"\x13\x37")
        self.assertEqual(self.v1(c, BEEP), b"\x13\x37")
        self.assertEqual(self.v1(c, b"\xFC")[:2], b"\xFC\x00")

    def test_error_after_skipped_requests(self):
        self.fault("error", error=0x33, codes=[0x13], skip=2)
        c = self.connect()
        self.assertEqual(self.v1(c, BEEP), b"\x13\x00\x1E")
        # Another code does not count against the skip.
        self.assertEqual(self.v1(c, b"\xFC")[:2], b"\xFC\x00")
        self.assertEqual(self.v1(c, BEEP), b"\x13\x00\x1E")
        self.assertEqual(self.v1(c, BEEP), b"\x13\x33")
        self.assertEqual(self.v1(c, BEEP), b"\x13\x00\x1E")
        self.assertEqual(self.executed(0x13), 3)

    def test_fault_limited_to_a_connection(self):
        c1 = self.connect()
        c2 = self.connect()
        self.v1(c1, BEEP)
        conn1 = self.journal(kind="request")[-1]["conn"]
        self.fault("busy", conn=conn1 + 1)
        self.assertEqual(self.v1(c1, BEEP), b"\x13\x00\x1E")
        self.assertEqual(self.v1(c2, BEEP), b"\x13\x50")

    def test_faults_are_listed_and_counted(self):
        self.fault("busy", count=1)
        listed = self.emu.control(cmd="faults")
        self.assertEqual([f["name"] for f in listed["faults"]], ["busy"])
        self.v1(self.connect(), BEEP)
        self.assertEqual(self.emu.control(cmd="faults")["faults"], [])

    def test_unknown_fault_is_refused(self):
        with self.assertRaises(AssertionError):
            self.fault("no_such_fault")


class V2Faults(EmulatorTestCase):
    def fault(self, name, **params):
        self.emu.control(cmd="fault", name=name, **params)

    def test_bad_crc_then_repeat_gets_stored_answer(self):
        self.fault("bad_crc")
        c = self.connect()
        c.send(frames.v2_packet(5, BEEP))
        with self.assertRaises(AssertionError):
            read_v2(c)
        c.recv_quiet(0.1)
        self.assertEqual(self.v2(c, 5, BEEP), (5, bytes([0x13, 0x00, 0x1E])))
        self.assertEqual(self.executed(0x13), 1)

    def test_stale_id(self):
        self.fault("stale_id")
        c = self.connect()
        self.assertEqual(self.v2(c, 9, BEEP), (8, bytes([0x13, 0x00, 0x1E])))
        self.assertEqual(self.v2(c, 9, BEEP), (9, bytes([0x13, 0x00, 0x1E])))
        self.assertEqual(self.executed(0x13), 1)

    def test_noise_before_packet(self):
        self.fault("noise", bytes="0102")
        c = self.connect()
        c.send(frames.v2_packet(2, BEEP))
        self.assertEqual(c.recv_exact(2), b"\x01\x02")
        self.assertEqual(read_v2(c), (2, bytes([0x13, 0x00, 0x1E])))

    def test_answer_split_inside_a_stuffing_pair(self):
        # Packet id 0x8F is stuffed as 9F 81; split the answer right after the 9F.
        self.fault("chunked", at=4, gap_ms=50)
        c = self.connect()
        c.send(frames.v2_packet(0x8F, BEEP))
        self.assertEqual(read_v2(c), (0x8F, bytes([0x13, 0x00, 0x1E])))
        frame = self.journal(kind="frame", dir="tx")[-1]["frame"]
        self.assertEqual(frame[:8], "8F05009F")

    def test_mute(self):
        self.fault("mute")
        c = self.connect()
        c.send(frames.v2_packet(4, BEEP))
        self.assertEqual(c.recv_quiet(0.3), b"")
        self.assertEqual(self.v2(c, 4, BEEP), (4, bytes([0x13, 0x00, 0x1E])))
        self.assertEqual(self.executed(0x13), 1)

    def test_drop(self):
        self.fault("drop")
        c = self.connect()
        c.send(frames.v2_packet(3, BEEP))
        self.assertTrue(c.closed())

    def test_busy(self):
        self.fault("busy")
        c = self.connect()
        self.assertEqual(self.v2(c, 1, BEEP), (1, b"\x13\x50"))
        # A new id runs it; the same id would have repeated the error.
        self.assertEqual(self.v2(c, 2, BEEP), (2, b"\x13\x00\x1E"))


class CommandLineFaults(unittest.TestCase):
    def test_fault_option_and_print_busy(self):
        emu = EmulatorProcess("--fault", "busy:count=1,codes=0x13", "--print-busy", "2")
        try:
            c = emu.connect()
            self.assertEqual(v1_exchange(self, c, b"\xFC")[:2], b"\xFC\x00")
            self.assertEqual(v1_exchange(self, c, BEEP), b"\x13\x50")
            self.assertEqual(v1_exchange(self, c, BEEP), b"\x13\x00\x1E")
            # A print line keeps the device busy for two commands; the short status still answers.
            line = bytes([0x17]) + PW30 + b"\x02" + b"ABC".ljust(40, b"\x00")
            self.assertEqual(v1_exchange(self, c, line), b"\x17\x00\x1E")
            status = v1_exchange(self, c, bytes([0x10]) + PW30)
            self.assertEqual(status[:2], b"\x10\x00")
            self.assertEqual(status[6], 5)  # printing submode
            self.assertEqual(v1_exchange(self, c, BEEP), b"\x13\x50")
            self.assertEqual(v1_exchange(self, c, BEEP), b"\x13\x00\x1E")
            c.close()
        finally:
            emu.close()


if __name__ == "__main__":
    unittest.main()
