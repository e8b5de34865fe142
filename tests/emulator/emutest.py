"""Helpers of the emulator's own tests: start the emulator script as a child
process and talk to it byte by byte."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "tavrix_emulator.py")


class EmulatorProcess:
    def __init__(self, *args, pty=False, control=True):
        self.dir = tempfile.mkdtemp(prefix="tvxemu-test-")
        self.journal_path = os.path.join(self.dir, "journal.jsonl")
        argv = [sys.executable, SCRIPT]
        argv += ["--pty"] if pty else ["--tcp", "127.0.0.1:0"]
        if control:
            argv += ["--control", "127.0.0.1:0"]
        argv += ["--journal", self.journal_path] + list(args)
        with open(os.path.join(self.dir, "stderr"), "w") as err:
            self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=err, text=True)
        first = self.proc.stdout.readline().strip()
        if not first:
            raise RuntimeError("emulator did not start: " + open(os.path.join(self.dir, "stderr")).read())
        self.port = None if pty else int(first)
        self.pty_path = first if pty else None
        self.control_port = int(self.proc.stdout.readline()) if control else None

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return Client(s)

    def control(self, **req):
        with socket.create_connection(("127.0.0.1", self.control_port), timeout=5) as s:
            s.sendall((json.dumps(req) + "\n").encode())
            f = s.makefile("rb")
            answer = json.loads(f.readline())
        if not answer.get("ok"):
            raise AssertionError("control %r failed: %r" % (req, answer))
        return answer

    def journal(self, **match):
        out = []
        if not os.path.exists(self.journal_path):
            return out
        with open(self.journal_path, encoding="utf-8") as f:
            for line in f:
                e = json.loads(line)
                if all(e.get(k) == v for k, v in match.items()):
                    out.append(e)
        return out

    def executed(self, code):
        return len(self.journal(kind="answer", code=code, executed=True))


class Client:
    """A raw byte connection to the emulator."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def send(self, data):
        self.sock.sendall(bytes(data))

    def _fill(self, timeout, enough):
        """Reads into the buffer until enough() or timeout seconds pass."""
        end = time.monotonic() + timeout
        while not enough():
            left = end - time.monotonic()
            if left <= 0:
                return
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                return
            if not chunk:
                return
            self.buf += chunk

    def recv_exact(self, n, timeout=3.0):
        self._fill(timeout, lambda: len(self.buf) >= n)
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def recv_quiet(self, timeout=0.3):
        """Everything that arrives within timeout seconds."""
        self._fill(timeout, lambda: False)
        out, self.buf = self.buf, b""
        return out

    def closed(self, timeout=2.0):
        """True when the peer closes within timeout seconds (after any bytes still coming)."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.sock.settimeout(max(0.01, end - time.monotonic()))
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                return False
            except ConnectionResetError:
                return True
            if not chunk:
                return True
            self.buf += chunk
        return False

    def close(self):
        self.sock.close()


class EmulatorTestCase(unittest.TestCase):
    """One emulator process per test class; each test starts from a fresh device."""

    emulator_args = ()

    @classmethod
    def setUpClass(cls):
        cls.emu = EmulatorProcess(*cls.emulator_args)

    @classmethod
    def tearDownClass(cls):
        cls.emu.close()

    def setUp(self):
        self.emu.control(cmd="reset")
        self.emu.control(cmd="clear_faults")
        self.clients = []
        seen = self.emu.journal()
        self.first_seq = seen[-1]["seq"] + 1 if seen else 0

    def journal(self, **match):
        """Journal entries of this test."""
        return [e for e in self.emu.journal(**match) if e["seq"] >= self.first_seq]

    def executed(self, code):
        return len(self.journal(kind="answer", code=code, executed=True))

    def tearDown(self):
        for c in self.clients:
            c.close()

    def connect(self):
        c = self.emu.connect()
        self.clients.append(c)
        return c

    # Exchanges over the emulator's own framing, for tests that are not about frames.
    def v1(self, client, data, timeout=3.0):
        return v1_exchange(self, client, data, timeout)

    def v2(self, client, packet_id, data, timeout=3.0):
        """Sends a V2 request; returns (answer id, answer data)."""
        from tvxemu import frames
        client.send(frames.v2_packet(packet_id, data))
        return read_v2(client, timeout)


def v1_exchange(tc, client, data, timeout=3.0):
    """Sends a V1 request and returns the answer data (after ACK and STX)."""
    from tvxemu import frames
    client.send(frames.v1_frame(data))
    head = client.recv_exact(3, timeout)
    tc.assertEqual(head[:2], bytes([0x06, 0x02]), "answer head %s" % head.hex())
    body = client.recv_exact(head[2] + 1, timeout)
    tc.assertEqual(frames.lrc(head[2:3] + body[:-1]), body[-1])
    client.send(b"\x06")
    return body[:-1]


def read_v2(client, timeout=3.0):
    from tvxemu import frames
    start = client.recv_exact(1, timeout)
    assert start == b"\x8f", start.hex()
    raw = bytearray()

    def need(n):
        # n unstuffed bytes
        out = bytearray()
        while len(out) < n:
            b = client.recv_exact(1, timeout)
            assert b, "answer packet cut short"
            raw.extend(b)
            if b == b"\x9f":
                e = client.recv_exact(1, timeout)
                raw.extend(e)
                out.append(0x8F if e == b"\x81" else 0x9F)
            else:
                out.extend(b)
        return bytes(out)

    head = need(2)
    length = int.from_bytes(head, "little")
    body = need(length)
    crc = need(2)
    assert frames.crc16(head + body) == int.from_bytes(crc, "little"), "bad answer CRC"
    if length == 0:
        return None, b""
    return int.from_bytes(body[:2], "little"), body[2:]


# ---- requests of the device tests ---------------------------------------
PW30 = (30).to_bytes(4, "little")
PW1 = (1).to_bytes(4, "little")


def n(value, width):
    return int(value).to_bytes(width, "little")


def parse_tlv(data):
    """[(tag, value)] of the top-level TLV blocks of data (tag and length little-endian)."""
    out = []
    while data:
        tag, length = int.from_bytes(data[:2], "little"), int.from_bytes(data[2:4], "little")
        out.append((tag, data[4:4 + length]))
        data = data[4 + length:]
    return out


def line(code, quantity, price, department, taxes=(0, 0, 0, 0), text="Item", password=PW30):
    return bytes([code]) + password + n(quantity, 5) + n(price, 5) + bytes([department]) + bytes(taxes) + \
        text.encode("cp1251").ljust(40, b"\x00")


def adjust(code, amount, text="", password=PW30):
    return bytes([code]) + password + n(amount, 5) + bytes(4) + text.encode().ljust(40, b"\x00")


def close(payments, percent=0, text="", password=PW30):
    payments = list(payments) + [0] * (4 - len(payments))
    return bytes([0x85]) + password + b"".join(n(p, 5) for p in payments) + n(percent, 2) + bytes(4) + \
        text.encode().ljust(40, b"\x00")


class DeviceTestCase(EmulatorTestCase):
    """Commands over one V1 connection, with helpers for their answers."""

    auto_session = True

    def setUp(self):
        super().setUp()
        self.reset()
        self.c = self.connect()

    def reset(self):
        """A fresh device; with auto_session it opens the session itself at the first receipt."""
        self.emu.control(cmd="reset")
        self.emu.control(cmd="table", table=1, row=1, field=5, value=1 if self.auto_session else 0)

    def run_ok(self, data):
        a = self.v1(self.c, data)
        self.assertEqual(a[1], 0, "command %02X answered error %d" % (data[0], a[1]))
        return a[2:]

    def run_err(self, data):
        return self.v1(self.c, data)[1]

    def cash(self, number):
        return int.from_bytes(self.run_ok(bytes([0x1A]) + PW30 + n(number, 1 if number < 256 else 2))[1:], "little")

    def op(self, number):
        return int.from_bytes(self.run_ok(bytes([0x1B]) + PW30 + bytes([number]))[1:], "little")

    def mode(self):
        return self.run_ok(bytes([0x10]) + PW30)[3]
