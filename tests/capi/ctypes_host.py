"""A host in Python that drives libtavrix.so through ctypes, the road a host
in any language with a C foreign-function interface takes: log callback,
handle, connection to the device emulator, beep, texts read into small and
exact buffers, property-changed callback, release.

    python3 ctypes_host.py LIBTAVRIX_SO EMULATOR_SCRIPT
"""

import ctypes
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import unittest

LIBRARY = None
EMULATOR = None
METHODS_DEF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include", "tavrix",
                           "classic_interface_methods.def")

LOG_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_size_t)
CHANGED_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t)
SIZE_MAX = ctypes.c_size_t(-1).value

log_lines = []
changes = []


@LOG_CALLBACK
def on_log(text, length):
    log_lines.append(ctypes.string_at(text, length).decode("utf-8", "replace"))


@CHANGED_CALLBACK
def on_changed(handle, name, length):
    changes.append((handle, ctypes.string_at(name, length).decode()))


def load(path):
    lib = ctypes.CDLL(path)
    h = ctypes.c_void_p
    signatures = {
        "c_classic_init": (h, [ctypes.c_char_p]),
        "c_classic_deinit": (None, [h]),
        "setLogCallback": (None, [LOG_CALLBACK]),
        "setPropertyChangedCallback": (None, [h, CHANGED_CALLBACK]),
        "Connect": (ctypes.c_int, [h]),
        "Disconnect": (ctypes.c_int, [h]),
        "Beep": (ctypes.c_int, [h]),
        "Sale": (ctypes.c_int, [h]),
        "CancelCheck": (ctypes.c_int, [h]),
        "Set_Price": (None, [h, ctypes.c_int64]),
        "AboutBox": (ctypes.c_int, [h]),
        "GetShortECRStatus": (ctypes.c_int, [h]),
        "MethodSupported": (ctypes.c_bool, [h]),
        "Get_ResultCode": (ctypes.c_int, [h]),
        "Get_ECRMode": (ctypes.c_int, [h]),
        "Get_Connected": (ctypes.c_bool, [h]),
        "Set_Connected": (None, [h, ctypes.c_bool]),
        "Get_Password": (ctypes.c_uint, [h]),
        "Set_Password": (None, [h, ctypes.c_uint]),
        "Get_Summ1": (ctypes.c_int64, [h]),
        "Set_Summ1": (None, [h, ctypes.c_int64]),
        "Get_Quantity": (ctypes.c_double, [h]),
        "Set_Quantity": (None, [h, ctypes.c_double]),
        "Get_CodePage": (ctypes.c_int32, [h]),
        "Set_CodePage": (None, [h, ctypes.c_int32]),
        "Get_ResultCodeDescription": (ctypes.c_size_t, [h, ctypes.c_char_p, ctypes.c_size_t]),
        "Get_ConnectionURI": (ctypes.c_size_t, [h, ctypes.c_char_p, ctypes.c_size_t]),
        "Set_ConnectionURI": (None, [h, ctypes.c_char_p, ctypes.c_size_t]),
        "Get_StringForPrinting": (ctypes.c_size_t, [h, ctypes.c_char_p, ctypes.c_size_t]),
        "Set_StringForPrinting": (None, [h, ctypes.c_char_p, ctypes.c_size_t]),
        "Get_TLVData": (ctypes.c_size_t, [h, ctypes.c_void_p, ctypes.c_size_t]),
        "Set_TLVData": (None, [h, ctypes.c_void_p, ctypes.c_size_t]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


def c_method_names():
    """The methods that have a C function, from the method catalogue."""
    with open(METHODS_DEF) as table:
        rows = re.findall(r"^TAVRIX_METHOD\((\w+), \w+, \w+, (c|noc)\)", table.read(), re.MULTILINE)
    return [name for name, c in rows if c == "c"]


def read_text(lib, getter, handle):
    """The two-call pattern: the length first, then a buffer of length + 1."""
    length = getter(handle, None, 0)
    buffer = ctypes.create_string_buffer(length + 1)
    assert getter(handle, buffer, length + 1) == length
    return buffer.raw[:length].decode()


class CtypesHost(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = LIBRARY
        cls.directory = tempfile.TemporaryDirectory()
        cls.journal = os.path.join(cls.directory.name, "journal.jsonl")
        cls.emulator = subprocess.Popen([sys.executable, EMULATOR, "--tcp", "127.0.0.1:0",
                                         "--journal", cls.journal], stdout=subprocess.PIPE, text=True)
        cls.port = int(cls.emulator.stdout.readline())

    @classmethod
    def tearDownClass(cls):
        cls.emulator.terminate()
        cls.emulator.wait(timeout=30)
        cls.emulator.stdout.close()
        cls.directory.cleanup()

    def requests(self, code):
        with open(self.journal) as journal:
            entries = [json.loads(line) for line in journal if line.strip()]
        return [e for e in entries if e.get("kind") == "request" and e.get("code") == code]

    def setUp(self):
        self.handle = self.lib.c_classic_init(b"py-host")
        self.assertTrue(self.handle)
        changes.clear()

    def tearDown(self):
        self.lib.c_classic_deinit(self.handle)

    def test_log_reached_the_callback_from_the_start(self):
        self.assertTrue(any("[ci_py-host " in line and "classic_interface()" in line for line in log_lines))
        self.assertTrue(all(line.endswith("\n") for line in log_lines))

    def test_connect_beep_and_status(self):
        lib, h = self.lib, self.handle
        uri = "tcp://127.0.0.1:%d?timeout=3000" % self.port
        lib.Set_ConnectionURI(h, uri.encode(), SIZE_MAX)
        self.assertTrue(read_text(lib, lib.Get_ConnectionURI, h).startswith("tcp://127.0.0.1:%d" % self.port))
        lib.setPropertyChangedCallback(h, on_changed)
        result = lib.Connect(h)
        self.assertEqual(result, lib.Get_ResultCode(h))
        self.assertEqual(result, 0, read_text(lib, lib.Get_ResultCodeDescription, h))
        self.assertTrue(lib.Get_Connected(h))
        self.assertIn((h, "Connected"), changes)
        self.assertEqual(lib.Beep(h), 0)
        # The device got the beep with the default operator password 1.
        self.assertIn("1301000000", [e["data"] for e in self.requests(0x13)])
        self.assertEqual(read_text(lib, lib.Get_ResultCodeDescription, h), "No errors")
        self.assertEqual(lib.GetShortECRStatus(h), 0)
        self.assertIn((h, "ECRMode"), changes)
        self.assertNotEqual(lib.Get_ECRMode(h), 0)
        self.assertEqual(lib.Disconnect(h), 0)
        self.assertFalse(lib.Get_Connected(h))

    def test_text_buffers(self):
        lib, h = self.lib, self.handle
        lib.Set_StringForPrinting(h, b"hello", SIZE_MAX)
        for capacity, expected in ((6, b"hello"), (5, b"hell"), (1, b"")):
            buffer = ctypes.create_string_buffer(b"#" * 8, 8)
            self.assertEqual(lib.Get_StringForPrinting(h, buffer, capacity), 5)
            self.assertEqual(buffer.raw[:len(expected) + 1], expected + b"\0")
            self.assertEqual(buffer.raw[len(expected) + 1:], b"#" * (7 - len(expected)))
        self.assertEqual(lib.Get_StringForPrinting(h, None, 0), 5)
        lib.Set_StringForPrinting(h, b"abcdef", 3)
        self.assertEqual(read_text(lib, lib.Get_StringForPrinting, h), "abc")
        lib.Set_StringForPrinting(h, "Жук".encode(), SIZE_MAX)
        self.assertEqual(read_text(lib, lib.Get_StringForPrinting, h), "Жук")

    def test_byte_buffers(self):
        lib, h = self.lib, self.handle
        data = bytes([0, 1, 2, 0, 255])
        lib.Set_TLVData(h, data, len(data))
        buffer = ctypes.create_string_buffer(b"\xee" * 8, 8)
        self.assertEqual(lib.Get_TLVData(h, buffer, 3), 5)
        self.assertEqual(buffer.raw, data[:3] + b"\xee" * 5)
        self.assertEqual(lib.Get_TLVData(h, buffer, 8), 5)
        self.assertEqual(buffer.raw[:5], data)

    def test_scalars_and_changed_callback(self):
        lib, h = self.lib, self.handle
        lib.Set_Password(h, 0xFFFFFFFF)
        self.assertEqual(lib.Get_Password(h), 0xFFFFFFFF)
        lib.Set_Summ1(h, -(2 ** 63))
        self.assertEqual(lib.Get_Summ1(h), -(2 ** 63))
        lib.Set_Quantity(h, 0.125)
        self.assertEqual(lib.Get_Quantity(h), 0.125)
        lib.Set_CodePage(h, 99)
        self.assertEqual(lib.Get_CodePage(h), 99)
        lib.setPropertyChangedCallback(h, on_changed)
        self.assertEqual(lib.AboutBox(h), -12)
        self.assertIn((h, "ResultCode"), changes)
        self.assertEqual(read_text(lib, lib.Get_ResultCodeDescription, h), "Not supported")
        self.assertFalse(lib.MethodSupported(h))
        lib.setPropertyChangedCallback(h, CHANGED_CALLBACK())
        changes.clear()
        with socket.socket() as refusing:  # bound, never listened on: refuses
            refusing.bind(("127.0.0.1", 0))
            uri = "tcp://127.0.0.1:%d?timeout=500" % refusing.getsockname()[1]
            lib.Set_ConnectionURI(h, uri.encode(), SIZE_MAX)
            lib.Set_Connected(h, True)
        self.assertEqual(changes, [])
        self.assertFalse(lib.Get_Connected(h))
        self.assertNotEqual(lib.Get_ResultCode(h), 0)
        self.assertTrue(read_text(lib, lib.Get_ResultCodeDescription, h))


class CtypesHostRobustness(unittest.TestCase):
    """Null handles, a socket of the host's own, calls from inside the callback."""

    @classmethod
    def setUpClass(cls):
        CtypesHost.setUpClass.__func__(cls)

    @classmethod
    def tearDownClass(cls):
        CtypesHost.tearDownClass.__func__(cls)

    requests = CtypesHost.requests

    def test_every_method_fails_on_a_null_handle(self):
        names = c_method_names()
        self.assertGreater(len(names), 300)
        for name in names:
            function = getattr(self.lib, name)
            function.restype = ctypes.c_int
            function.argtypes = [ctypes.c_void_p]
            self.assertEqual(function(None), -8, name)
        self.assertEqual(self.lib.Get_ResultCode(None), 0)

    def test_connect_beep_and_sale_over_the_hosts_socket(self):
        lib = self.lib
        h = lib.c_classic_init(b"py-tcpfd")
        self.assertTrue(h)
        try:
            connection = socket.create_connection(("127.0.0.1", self.port))
            # From here on the descriptor is the library's to close.
            fd = connection.detach()
            lib.Set_ConnectionURI(h, ("tcpfd://%d?timeout=3000" % fd).encode(), SIZE_MAX)
            inner = []

            @CHANGED_CALLBACK
            def reenter(handle, name, length):
                if ctypes.string_at(name, length) == b"Connected" and not inner:
                    inner.append(lib.Disconnect(handle))
                    inner.append(lib.Beep(handle))
                    lib.Set_StringForPrinting(handle, b"inside", SIZE_MAX)
                    inner.append(read_text(lib, lib.Get_StringForPrinting, handle))

            lib.setPropertyChangedCallback(h, reenter)
            beeps = len(self.requests(0x13))
            result = lib.Connect(h)
            self.assertEqual(result, 0, read_text(lib, lib.Get_ResultCodeDescription, h))
            self.assertEqual(result, lib.Get_ResultCode(h))
            self.assertEqual(inner, [-8, -8, "inside"])
            self.assertTrue(lib.Get_Connected(h))
            self.assertEqual(len(self.requests(0x13)), beeps)
            lib.setPropertyChangedCallback(h, CHANGED_CALLBACK())
            self.assertEqual(lib.Beep(h), 0)
            self.assertEqual(len(self.requests(0x13)), beeps + 1)
            lib.Set_Price(h, 1250)
            lib.Set_Quantity(h, 2.0)
            lib.Set_StringForPrinting(h, b"tea", SIZE_MAX)
            self.assertEqual(lib.Sale(h), 0, read_text(lib, lib.Get_ResultCodeDescription, h))
            self.assertTrue(any(e["data"].startswith("8001000000") for e in self.requests(0x80)))
            self.assertEqual(lib.CancelCheck(h), 0)
            self.assertEqual(lib.Disconnect(h), 0)
            self.assertFalse(lib.Get_Connected(h))
        finally:
            lib.c_classic_deinit(h)


def main():
    global LIBRARY, EMULATOR
    if len(sys.argv) < 3:
        sys.exit("usage: ctypes_host.py LIBTAVRIX_SO EMULATOR_SCRIPT")
    library_path, EMULATOR = sys.argv[1], sys.argv[2]
    LIBRARY = load(library_path)
    LIBRARY.setLogCallback(on_log)  # before the first handle of the process
    unittest.main(argv=[sys.argv[0], "-v"])


if __name__ == "__main__":
    main()
