"""Frames, both link protocols byte by byte, the packet-id rule and the
status commands of the emulated device."""

import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tvxemu import frames  # noqa: E402
from emutest import EmulatorTestCase, EmulatorProcess, read_v2  # noqa: E402

PW30 = bytes([0x1E, 0, 0, 0])


class FrameCodec(unittest.TestCase):
    def test_v1_request_frame(self):
        self.assertEqual(frames.v1_frame(b"\xFC"), bytes.fromhex("0201FCFD"))

    def test_v1_answer_lrc(self):
        # 06 02 03 FC 00 01 FE: LRC 03 ^ FC ^ 00 ^ 01 = FE
        self.assertEqual(frames.v1_frame(bytes.fromhex("FC0001")), bytes.fromhex("0203FC0001FE"))
        self.assertEqual(frames.lrc(bytes.fromhex("03FC0001")), 0xFE)

    def test_v1_plain_frame(self):
        self.assertEqual(frames.v1_plain_frame(b"\xFC"), bytes.fromhex("01FC"))

    def test_v1_frame_limit(self):
        self.assertEqual(len(frames.v1_frame(bytes(255))), 258)
        with self.assertRaises(ValueError):
            frames.v1_frame(bytes(256))

    def test_crc_check_value(self):
        self.assertEqual(frames.crc16(b"123456789"), 0x29B1)
        self.assertEqual(frames.crc16(b"\x00\x00"), 0x1D0F)

    def test_v2_packets(self):
        cases = [
            (1, b"\xFC", "8F03000100FC7DE6"),
            (0x8F, b"\xFC", "8F03009F8100FC26C6"),
        ]
        for packet_id, data, wire in cases:
            with self.subTest(packet_id=packet_id):
                self.assertEqual(frames.v2_packet(packet_id, data).hex().upper(), wire)
        self.assertEqual(frames.SYNC_PACKET, bytes.fromhex("8F00000F1D"))
        self.assertEqual(bytes([0x8F]) + frames.stuff(b"\x00\x00" + (0x1D0F).to_bytes(2, "little")),
                         frames.SYNC_PACKET)

    def test_stuffing(self):
        self.assertEqual(frames.stuff(b"\x8F\x9F\x10"), bytes.fromhex("9F819F8310"))
        self.assertEqual(frames.unstuff(bytes.fromhex("9F819F8310")), b"\x8F\x9F\x10")
        for bad in ("9F", "8F", "9F00", "019F82"):
            with self.subTest(bad=bad), self.assertRaises(frames.StuffingError):
                frames.unstuff(bytes.fromhex(bad))

    def test_command_code(self):
        self.assertEqual(frames.command_code(b"\x10\x00"), 0x10)
        self.assertEqual(frames.command_code(b"\xFF\x01\x00"), 0xFF01)
        self.assertIsNone(frames.command_code(b"\xFF"))
        self.assertIsNone(frames.command_code(b""))


class LinkV1(EmulatorTestCase):
    def test_enq_when_idle_is_nak(self):
        c = self.connect()
        c.send(b"\x05")
        self.assertEqual(c.recv_exact(1), b"\x15")

    def test_model_request_byte_by_byte(self):
        c = self.connect()
        c.send(bytes.fromhex("0201FCFD"))
        head = c.recv_exact(3)
        self.assertEqual(head[:2], b"\x06\x02")
        body = c.recv_exact(head[2] + 1)
        self.assertEqual(body[:2], b"\xFC\x00")  # echoed code, error 0
        self.assertEqual(body[2:8], bytes([0, 0, 1, 14, 0, 0]))
        self.assertEqual(body[-1], frames.lrc(head[2:] + body[:-1]))
        c.send(b"\x06")
        c.send(b"\x05")
        self.assertEqual(c.recv_exact(1), b"\x15")
        req = self.journal(kind="request", code=0xFC)
        self.assertEqual([(e["data"], e["frame"], e["proto"]) for e in req], [("FC", "0201FCFD", "v1")])

    def test_beep_byte_by_byte(self):
        c = self.connect()
        c.send(bytes([0x02, 0x05, 0x13, 0x1E, 0x00, 0x00, 0x00, 0x05 ^ 0x13 ^ 0x1E]))
        self.assertEqual(c.recv_exact(7), bytes([0x06, 0x02, 0x03, 0x13, 0x00, 0x1E, 0x03 ^ 0x13 ^ 0x1E]))
        c.send(b"\x06")

    def test_unacknowledged_answer_is_held_for_enq(self):
        c = self.connect()
        c.send(bytes([0x02, 0x05, 0x13, 0x1E, 0x00, 0x00, 0x00, 0x05 ^ 0x13 ^ 0x1E]))
        answer = c.recv_exact(7)
        # No ACK: the next ENQ gets ACK and the same answer again.
        c.send(b"\x05")
        self.assertEqual(c.recv_exact(7), answer)
        c.send(b"\x06")
        c.send(b"\x05")
        self.assertEqual(c.recv_exact(1), b"\x15")
        self.assertEqual(self.executed(0x13), 1)

    def test_bad_lrc_is_refused_with_nak_and_not_executed(self):
        c = self.connect()
        c.send(bytes([0x02, 0x05, 0x13, 0x1E, 0x00, 0x00, 0x00, 0x00]))
        self.assertEqual(c.recv_exact(1), b"\x15")
        self.assertEqual(self.executed(0x13), 0)
        self.assertEqual(len(self.journal(kind="bad_frame", reason="lrc")), 1)

    def test_client_nak_repeats_the_answer(self):
        c = self.connect()
        c.send(bytes([0x02, 0x05, 0x13, 0x1E, 0x00, 0x00, 0x00, 0x05 ^ 0x13 ^ 0x1E]))
        answer = c.recv_exact(7)
        c.send(b"\x15")
        self.assertEqual(c.recv_exact(6), answer[1:])
        c.send(b"\x06")
        self.assertEqual(self.executed(0x13), 1)

    def test_plain_transfer_after_fe05(self):
        c = self.connect()
        c.send(frames.v1_frame(bytes.fromhex("FE0500000000")))
        self.assertEqual(c.recv_exact(6), bytes.fromhex("060202FE00FC"))
        c.send(b"\x06")
        time.sleep(0.05)
        # Plain: LEN DATA both ways, no ACK.
        c.send(bytes.fromhex("01FC"))
        length = c.recv_exact(1)[0]
        answer = c.recv_exact(length)
        self.assertEqual(answer[:2], b"\xFC\x00")
        self.assertEqual(c.recv_quiet(0.2), b"")
        req = self.journal(kind="request", code=0xFC)
        self.assertEqual(req[-1]["proto"], "v1plain")
        self.assertEqual(req[-1]["frame"], "01FC")
        # FE 06 in plain transfer switches back to normal framing.
        c.send(bytes.fromhex("06FE0600000000"))
        self.assertEqual(c.recv_exact(3), bytes.fromhex("02FE00"))
        c.send(b"\x05")
        self.assertEqual(c.recv_exact(1), b"\x15")
        # A new connection starts in normal framing again.
        c2 = self.connect()
        c2.send(b"\x05")
        self.assertEqual(c2.recv_exact(1), b"\x15")

    def test_filler_before_ack(self):
        emu = EmulatorProcess("--filler")
        try:
            c = emu.connect()
            c.send(bytes.fromhex("0201FCFD"))
            self.assertEqual(c.recv_exact(3)[:3], b"\xFF\x06\x02")
            c.close()
        finally:
            emu.close()


class LinkV2(EmulatorTestCase):
    def test_sync_packet(self):
        c = self.connect()
        c.send(bytes.fromhex("8F00000F1D"))
        answer_id, data = read_v2(c)
        self.assertEqual(data, b"")
        self.assertEqual(answer_id, 0)
        self.assertEqual(len(self.journal(kind="sync", dir="rx")), 1)

    def test_model_request_byte_by_byte(self):
        c = self.connect()
        c.send(bytes.fromhex("8F03000100FC7DE6"))
        answer_id, data = read_v2(c)
        self.assertEqual(answer_id, 1)
        self.assertEqual(data[:2], b"\xFC\x00")
        e = self.journal(kind="request", code=0xFC)[-1]
        self.assertEqual((e["id"], e["data"], e["frame"], e["proto"]), (1, "FC", "8F03000100FC7DE6", "v2"))

    def test_stuffed_packet_id(self):
        c = self.connect()
        c.send(bytes.fromhex("8F03009F8100FC26C6"))
        answer_id, data = read_v2(c)
        self.assertEqual(answer_id, 0x8F)
        self.assertEqual(data[:2], b"\xFC\x00")

    def test_repeated_id_gets_stored_answer_and_runs_once(self):
        c = self.connect()
        beep = bytes([0x13]) + PW30
        first = self.v2(c, 7, beep)
        again = self.v2(c, 7, beep)
        self.assertEqual(first, (7, bytes([0x13, 0x00, 0x1E])))
        self.assertEqual(again, first)
        self.assertEqual(self.executed(0x13), 1)
        repeated = self.journal(kind="request", code=0x13, repeat=True)
        self.assertEqual(len(repeated), 1)
        self.v2(c, 8, beep)
        self.assertEqual(self.executed(0x13), 2)

    def test_repeat_rule_is_per_connection(self):
        beep = bytes([0x13]) + PW30
        a, b = self.connect(), self.connect()
        self.v2(a, 1, beep)
        self.v2(b, 1, beep)
        self.assertEqual(self.executed(0x13), 2)

    def test_sync_answer_carries_last_id(self):
        c = self.connect()
        self.v2(c, 41, bytes([0x13]) + PW30)
        c.send(frames.SYNC_PACKET)
        self.assertEqual(read_v2(c), (41, b""))

    def test_bad_crc_is_dropped(self):
        c = self.connect()
        c.send(bytes.fromhex("8F03000100FC7DE7"))
        self.assertEqual(c.recv_quiet(0.3), b"")
        self.assertEqual(len(self.journal(kind="bad_frame", reason="crc")), 1)
        self.assertEqual(self.executed(0xFC), 0)

    def test_both_protocols_on_one_port(self):
        c1 = self.connect()
        c2 = self.connect()
        self.assertEqual(self.v1(c1, b"\xFC")[:2], b"\xFC\x00")
        self.assertEqual(self.v2(c2, 3, b"\xFC")[1][:2], b"\xFC\x00")
        protos = {e["conn"]: e["proto"] for e in self.journal(kind="request")}
        self.assertEqual(sorted(protos.values()), ["v1", "v2"])


class StatusCommands(EmulatorTestCase):
    def test_short_status(self):
        c = self.connect()
        a = self.v1(c, bytes([0x10]) + PW30)
        self.assertEqual(a[:2], b"\x10\x00")
        self.assertEqual(len(a) - 2, 14)
        self.assertEqual(a[2], 30)  # operator
        self.assertEqual(a[5], 4)  # session closed
        self.assertEqual(a[6], 0)  # paper present

    def test_long_status(self):
        c = self.connect()
        a = self.v1(c, bytes([0x11]) + PW30)
        self.assertEqual(a[:2], b"\x11\x00")
        fields = a[2:]
        self.assertEqual(len(fields), 46)
        self.assertEqual(fields[1:3], b"A2")
        self.assertEqual(fields[13], 4)  # mode
        self.assertEqual(int.from_bytes(fields[30:34], "little"), 17000123)

    def test_wrong_password(self):
        c = self.connect()
        self.assertEqual(self.v1(c, bytes([0x10, 0x39, 0x30, 0, 0])), b"\x10\x4F")

    def test_unknown_command(self):
        c = self.connect()
        self.assertEqual(self.v1(c, bytes([0x9A]) + PW30), b"\x9A\x37")
        self.assertEqual(self.v1(c, bytes([0xFF, 0xEE]) + PW30), b"\xFF\xEE\x37")

    def test_short_request(self):
        c = self.connect()
        self.assertEqual(self.v1(c, bytes([0x10, 0x1E])), b"\x10\x7E")

    def test_model_parameters(self):
        c = self.connect()
        a = self.v1(c, bytes([0xF7, 0x01]))
        self.assertEqual(a[:2], b"\xF7\x00")
        fields = a[2:]
        self.assertEqual(len(fields), 31 + 5)
        self.assertEqual(int.from_bytes(fields[25:27], "little"), 255)  # maxCmdLength
        self.assertEqual(fields[31], 18)  # fiscal-storage table

    def test_fonts(self):
        c = self.connect()
        a = self.v1(c, bytes([0x26]) + PW30 + b"\x01")
        self.assertEqual(a, bytes([0x26, 0x00]) + (576).to_bytes(2, "little") + bytes([12, 24, 3]))
        self.assertEqual(self.v1(c, bytes([0x26]) + PW30 + b"\x09"), b"\x26\x33")

    def test_error_description(self):
        c = self.connect()
        a = self.v1(c, bytes([0x6B, 0x37]))
        self.assertEqual(a[:2], b"\x6B\x00")
        self.assertEqual(a[2:].split(b"\x00")[0], b"Command is not supported")


class Profiles(unittest.TestCase):
    def test_legacy_profile_refuses_capability_commands(self):
        emu = EmulatorProcess("--profile", "legacy", control=False)
        try:
            c = emu.connect()
            for data in (b"\xFC", b"\xF7\x01"):
                c.send(frames.v1_frame(data))
                self.assertEqual(c.recv_exact(6), b"\x06" + frames.v1_frame(data[:1] + b"\x37"))
                c.send(b"\x06")
            c.close()
        finally:
            emu.close()

    def test_inline_profile(self):
        emu = EmulatorProcess("--profile", '{"base": "vortill", "params": {"maxCmdLength": 512}}', control=False)
        try:
            c = emu.connect()
            c.send(frames.v1_frame(b"\xF7\x01"))
            head = c.recv_exact(3)
            body = c.recv_exact(head[2] + 1)
            fields = body[2:-1]
            self.assertTrue(int.from_bytes(fields[:8], "little") & (1 << 23))
            self.assertEqual(int.from_bytes(fields[25:27], "little"), 512)
            c.close()
        finally:
            emu.close()


if __name__ == "__main__":
    unittest.main()


class Transports(unittest.TestCase):
    def test_pty(self):
        import select
        import termios
        import tty

        emu = EmulatorProcess(pty=True)
        try:
            fd = os.open(emu.pty_path, os.O_RDWR | os.O_NOCTTY)
            try:
                tty.setraw(fd, termios.TCSANOW)
                os.write(fd, bytes.fromhex("0201FCFD"))
                got = b""
                while len(got) < 3:
                    r, _, _ = select.select([fd], [], [], 3)
                    self.assertTrue(r, "no answer on the pty")
                    got += os.read(fd, 256)
                self.assertEqual(got[:2], b"\x06\x02")
                self.assertEqual(got[3:5], b"\xFC\x00")
                os.write(fd, b"\x06")
            finally:
                os.close(fd)
            # The slave may be opened again by the next client.
            fd = os.open(emu.pty_path, os.O_RDWR | os.O_NOCTTY)
            try:
                tty.setraw(fd, termios.TCSANOW)
                os.write(fd, b"\x05")
                r, _, _ = select.select([fd], [], [], 3)
                self.assertTrue(r)
                self.assertEqual(os.read(fd, 16), b"\x15")
            finally:
                os.close(fd)
        finally:
            emu.close()

    @unittest.skipUnless(shutil.which("openssl"), "openssl not installed")
    def test_tls(self):
        import socket
        import ssl
        import subprocess
        import tempfile

        d = tempfile.mkdtemp(prefix="tvxemu-tls-")
        try:
            cert, key = os.path.join(d, "cert.pem"), os.path.join(d, "key.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost",
                            "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            emu = EmulatorProcess("--tls", cert, key)
            try:
                context = ssl.create_default_context(cafile=cert)
                with socket.create_connection(("127.0.0.1", emu.port), timeout=5) as raw:
                    with context.wrap_socket(raw, server_hostname="localhost") as s:
                        s.sendall(bytes.fromhex("8F03000100FC7DE6"))
                        data = b""
                        while len(data) < 8:
                            data += s.recv(256)
                        self.assertEqual((data[0], data[3:5]), (0x8F, b"\x01\x00"))
                        self.assertEqual(data[5:7], b"\xFC\x00")
            finally:
                emu.close()
        finally:
            shutil.rmtree(d, ignore_errors=True)
