"""Field codec of the command set: little-endian integers, money, texts."""

from .errors import DeviceError, E_BAD_LENGTH


class Request:
    """Reads the fields of one request. A request that ends early makes the
    device answer "invalid command length"."""

    def __init__(self, data):
        self.data = bytes(data)
        if self.data and self.data[0] == 0xFF:
            if len(self.data) < 2:
                raise DeviceError(E_BAD_LENGTH)
            self.code = 0xFF00 | self.data[1]
            self.pos = 2
        elif self.data:
            self.code = self.data[0]
            self.pos = 1
        else:
            raise DeviceError(E_BAD_LENGTH)

    def remaining(self):
        return len(self.data) - self.pos

    def take(self, n):
        if self.remaining() < n:
            raise DeviceError(E_BAD_LENGTH)
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u(self, n):
        return int.from_bytes(self.take(n), "little")

    def u8(self):
        return self.u(1)

    def u16(self):
        return self.u(2)

    def u32(self):
        return self.u(4)

    def u40(self):
        return self.u(5)

    def text(self, n=None):
        """A text field of n bytes (the rest when n is None), up to its first zero byte."""
        raw = self.take(self.remaining() if n is None else n)
        return cp1251(raw.split(b"\x00", 1)[0])

    def optional_text(self, n):
        """A text field that may be cut short by the end of the request."""
        return self.text(min(n, self.remaining()))

    def rest(self):
        return self.take(self.remaining())


def cp1251(raw):
    return bytes(raw).decode("cp1251", errors="replace")


def to_cp1251(text):
    return text.encode("cp1251", errors="replace")


class Answer:
    """Builds the fields of an answer after the echoed code and the error byte."""

    def __init__(self):
        self.buf = bytearray()

    def u(self, value, n):
        self.buf += int(value & ((1 << (8 * n)) - 1)).to_bytes(n, "little")
        return self

    def u8(self, v):
        return self.u(v, 1)

    def u16(self, v):
        return self.u(v, 2)

    def u32(self, v):
        return self.u(v, 4)

    def raw(self, data):
        self.buf += bytes(data)
        return self

    def text(self, text, n=None, pad=b"\x00"):
        """A text in Windows-1251; with n: cut and padded to n bytes."""
        raw = to_cp1251(text) if isinstance(text, str) else bytes(text)
        if n is not None:
            raw = raw[:n] + pad * max(0, n - len(raw))
        self.buf += raw
        return self

    def bytes(self):
        return bytes(self.buf)


def code_bytes(code):
    if code >= 0x100:
        return bytes([0xFF, code & 0xFF])
    return bytes([code])


def answer_data(code, error, fields=b""):
    return code_bytes(code) + bytes([error & 0xFF]) + bytes(fields)
