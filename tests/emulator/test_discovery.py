"""Announcements sent on request, and the pty that answers only at its baud rate."""

import os
import socket
import sys
import termios
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from emutest import EmulatorProcess, EmulatorTestCase, Client, v1_exchange  # noqa: E402
from tvxemu import frames  # noqa: E402


def listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(5)
    return s


class Announcements(EmulatorTestCase):
    def test_default_text(self):
        with listener() as s:
            answer = self.emu.control(cmd="announce", port=s.getsockname()[1])
            data, _ = s.recvfrom(2048)
        self.assertEqual(data.decode(), "KKT SN 17000123; IP 127.0.0.1; port %d" % self.emu.port)
        self.assertEqual(answer["sent"], data.decode())

    def test_given_text_and_fields(self):
        with listener() as s:
            port = s.getsockname()[1]
            self.emu.control(cmd="announce", port=port, text="hello KKT SN 0012; IP 10.0.0.5; port 7778 bye")
            self.assertEqual(s.recvfrom(2048)[0], b"hello KKT SN 0012; IP 10.0.0.5; port 7778 bye")
            self.emu.control(cmd="announce", port=port, serial="0042", ip="192.168.1.9", tcp_port=99999)
            self.assertEqual(s.recvfrom(2048)[0], b"KKT SN 0042; IP 192.168.1.9; port 99999")
            self.emu.control(cmd="announce", port=port, data="00FF")
            self.assertEqual(s.recvfrom(2048)[0], b"\x00\xff")
        self.assertEqual(len(self.journal(kind="announce")), 3)


class PtyRate(unittest.TestCase):
    def setUp(self):
        self.emu = EmulatorProcess("--baud", "9600", pty=True)
        self.fd = os.open(self.emu.pty_path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)

    def tearDown(self):
        os.close(self.fd)
        self.emu.close()

    def set_rate(self, rate):
        attrs = termios.tcgetattr(self.fd)
        attrs[4] = attrs[5] = getattr(termios, "B%d" % rate)
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)

    def test_answers_only_at_its_rate(self):
        client = Client(_FdSocket(self.fd))
        for rate in (115200, 57600, 38400, 19200):
            self.set_rate(rate)
            client.send(b"\x05")
            self.assertEqual(client.recv_quiet(0.3), b"", "answered at %d" % rate)
        self.set_rate(9600)
        client.send(b"\x05")
        self.assertEqual(client.recv_exact(1), b"\x15")  # NAK: nothing held
        answer = v1_exchange(self, client, b"\xfc")
        self.assertEqual(answer[:2], b"\xfc\x00")


class _FdSocket:
    """Just enough of a socket over a file descriptor for emutest.Client."""

    def __init__(self, fd):
        self.fd = fd

    def sendall(self, data):
        os.write(self.fd, data)

    def settimeout(self, t):
        self.timeout = t

    def recv(self, n):
        import select
        r, _, _ = select.select([self.fd], [], [], getattr(self, "timeout", None))
        if not r:
            raise socket.timeout()
        return os.read(self.fd, n)

    def close(self):
        pass


if __name__ == "__main__":
    unittest.main()
