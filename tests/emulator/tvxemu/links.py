"""Byte links the device is reached over: a TCP (or TLS) socket, or the
master side of a pseudo-terminal. Each gives timed reads and whole writes."""

import os
import select
import socket
import ssl
import termios
import time


class LinkClosed(Exception):
    pass


class SocketLink:
    def __init__(self, sock, peer=""):
        self.sock = sock
        self.peer = peer

    def recv(self, timeout):
        """Bytes that arrived within timeout seconds (None: wait forever);
        b"" when none did. Raises LinkClosed at the end of the stream."""
        if isinstance(self.sock, ssl.SSLSocket) and self.sock.pending():
            timeout = 0
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(65536)
        except (socket.timeout, ssl.SSLWantReadError):
            return b""
        except (OSError, ssl.SSLError) as e:
            raise LinkClosed(str(e))
        if not data:
            raise LinkClosed("peer closed")
        return data

    def send(self, data):
        self.sock.settimeout(10)
        try:
            self.sock.sendall(bytes(data))
        except (OSError, ssl.SSLError) as e:
            raise LinkClosed(str(e))

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self.sock.close()
        except OSError:
            pass


class PtyLink:
    """The master side of a pseudo-terminal. The emulator keeps the slave open
    itself, so a client may close and reopen the slave without a hang-up."""

    def __init__(self, master_fd, baud=None):
        self.fd = master_fd
        self.peer = "pty"
        self.closed = False
        # With a rate, bytes that arrive while the client's side is set to another rate
        # are lost, as on a serial line whose two ends disagree.
        self.speed = getattr(termios, "B%d" % baud) if baud else None

    def rate_matches(self):
        if self.speed is None:
            return True
        try:
            return termios.tcgetattr(self.fd)[4] == self.speed
        except termios.error:
            return False

    def recv(self, timeout):
        if self.closed:
            raise LinkClosed("closed")
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return b""
        try:
            data = os.read(self.fd, 65536)
        except OSError as e:
            # No process holds the slave open: wait a little and report nothing.
            time.sleep(0.01)
            if self.closed:
                raise LinkClosed(str(e))
            return b""
        return data if self.rate_matches() else b""

    def send(self, data):
        view = memoryview(bytes(data))
        while view:
            _, w, _ = select.select([], [self.fd], [], 10)
            if not w:
                raise LinkClosed("write timeout")
            n = os.write(self.fd, view)
            view = view[n:]

    def close(self):
        self.closed = True


class Reader:
    """Byte-at-a-time reading over a link, with a buffer."""

    def __init__(self, link):
        self.link = link
        self.buf = bytearray()

    def byte(self, timeout=None):
        """One byte, or None when none arrived within timeout seconds."""
        if not self.buf:
            deadline = None if timeout is None else time.monotonic() + timeout
            while not self.buf:
                left = None if deadline is None else max(0.0, deadline - time.monotonic())
                data = self.link.recv(left)
                if data:
                    self.buf += data
                elif deadline is not None and time.monotonic() >= deadline:
                    return None
        b = self.buf[0]
        del self.buf[0]
        return b

    def exact(self, n, timeout):
        """n bytes, each within timeout seconds of the one before; None on a timeout."""
        out = bytearray()
        while len(out) < n:
            b = self.byte(timeout)
            if b is None:
                return None
            out.append(b)
        return bytes(out)

    def unread(self, b):
        self.buf.insert(0, b)
