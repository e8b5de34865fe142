"""The emulated device: its state and the dispatch of one request to its
command handler. One Device serves every connection of the process; a lock
makes each command atomic."""

import datetime
import threading
import time
import traceback

from . import handlers
from .errors import DeviceError, E_PASSWORD, E_PRINTING, E_UNKNOWN_COMMAND, E_BAD_LENGTH, E_INTERNAL, E_NO_RECEIPT_PAPER
from .handlers import COMMANDS, ROLE_OPERATOR, ROLE_ADMIN, ROLE_SERVICE, ROLE_TAX
from .profile import load as load_profile
from .tables import Tables
from .wire import Request, answer_data

# Device modes (low nibble of the mode byte).
MODE_DUMP = 1
MODE_SESSION_OPEN = 2
MODE_SESSION_EXPIRED = 3
MODE_SESSION_CLOSED = 4
MODE_DATE_CONFIRM = 6
MODE_DOCUMENT = 8
MODE_TEST_RUN = 10

# Paper submodes.
SUBMODE_PAPER = 0
SUBMODE_PASSIVE_NO_PAPER = 1
SUBMODE_ACTIVE_NO_PAPER = 2
SUBMODE_AFTER_NO_PAPER = 3
SUBMODE_PRINTING = 5

# Receipt types of 0x8D, also the high nibble of mode 8.
RECEIPT_SALE = 0
RECEIPT_BUY = 1
RECEIPT_SALE_RETURN = 2
RECEIPT_BUY_RETURN = 3
DOCUMENT_NONFISCAL = 4

handlers.load_all()


class Device:
    def __init__(self, profile=None, passwords=None):
        self.lock = threading.RLock()
        self.profile = profile if profile is not None else load_profile()
        self.tables = Tables(self)
        pw = passwords or {}
        for op, value in pw.get("operators", {}).items():
            self.tables.set_value(2, int(op), 1, int(value))
        if "admin" in pw:
            self.tables.set_value(2, 30, 1, int(pw["admin"]))
        self.service_password = int(pw.get("service", 0))
        self.tax_password = int(pw.get("tax", 0))
        self.clock_offset = 0.0  # seconds added to the host clock
        self.clock_fixed = None  # a clock that stands still at this time, or None
        self.pending_date = None
        self.session_open = False
        self.session_opened_at = None
        self.session_expired = False  # forced by the control interface
        self.session_number = 0
        self.receipt = None
        self.nonfiscal = False
        self.ecr_flags = 0x0002 | 0x0008  # receipt paper present, receipt lever down
        self.submode_forced = None
        self.busy_left = 0
        self.busy_until = 0.0  # monotonic time until which printing keeps the device busy
        self.cash = {}  # cash registers: number -> value
        self.ops = {}  # operation registers: number -> value
        self.document_number = 0
        self.last_document = None
        self.last_error = 0
        self.printed = []
        self.executed = {}  # command code -> number of executions
        self.fs = None
        from .fsstate import FsState

        self.fs = FsState(self)
        self.serial_text = ""
        self.session_receipts = 0
        self.receipts_closed = []
        self.exchange = {}  # port -> (baud code, timeout byte)
        self.point_position = 1
        self.dump_blocks = []
        self.extra = {}  # room for later command families

    # ---- clock -------------------------------------------------------
    def now(self):
        if self.clock_fixed is not None:
            return self.clock_fixed
        return datetime.datetime.now() + datetime.timedelta(seconds=self.clock_offset)

    def set_clock(self, when):
        """Sets the clock; a stopped clock stays stopped at the new time."""
        if self.clock_fixed is not None:
            self.clock_fixed = when
        else:
            self.clock_offset = (when - datetime.datetime.now()).total_seconds()

    def freeze_clock(self, when):
        self.clock_fixed = when

    # ---- passwords ---------------------------------------------------
    def role_of_password(self, password):
        """(role, operator number) of a command password, or None."""
        for op in range(1, 31):
            if self.tables.value(2, op, 1) == password:
                return (ROLE_ADMIN if op == 30 else ROLE_OPERATOR), op
        if password == self.service_password:
            return ROLE_SERVICE, 0
        if password == self.tax_password:
            return ROLE_TAX, 0
        return None

    # ---- mode --------------------------------------------------------
    def session_over(self):
        if not self.session_open:
            return False
        if self.session_expired:
            return True
        hours = self.profile.get("session_hours", 24)
        return self.now() - self.session_opened_at > datetime.timedelta(hours=hours)

    def mode_byte(self):
        if self.dump_blocks:
            return MODE_DUMP
        cursor = self.fs.tlv_cursor
        if cursor is not None and cursor.remaining():
            return MODE_DUMP  # the fiscal storage is giving out a document (0xFF3B)
        if self.pending_date is not None:
            return MODE_DATE_CONFIRM
        if "test_run" in self.extra:
            return MODE_TEST_RUN
        if self.receipt is not None:
            return MODE_DOCUMENT | (self.receipt.type << 4)
        if self.nonfiscal:
            return MODE_DOCUMENT | (DOCUMENT_NONFISCAL << 4)
        if not self.session_open:
            return MODE_SESSION_CLOSED
        return MODE_SESSION_EXPIRED if self.session_over() else MODE_SESSION_OPEN

    def submode(self):
        if self.submode_forced is not None:
            return self.submode_forced
        return SUBMODE_PRINTING if self.busy() else SUBMODE_PAPER

    def out_of_paper(self):
        return self.submode_forced in (SUBMODE_PASSIVE_NO_PAPER, SUBMODE_ACTIVE_NO_PAPER)

    def busy(self):
        return self.busy_left > 0 or time.monotonic() < self.busy_until

    # ---- registers ---------------------------------------------------
    def add_cash(self, number, value):
        self.cash[number] = self.cash.get(number, 0) + value

    def add_op(self, number, value=1):
        self.ops[number] = (self.ops.get(number, 0) + value) & 0xFFFF

    def next_document(self):
        self.document_number += 1
        self.add_op(152)
        return self.document_number

    # ---- printing ----------------------------------------------------
    def record_print(self, code, **fields):
        entry = {"code": code}
        entry.update(fields)
        self.printed.append(entry)
        if len(self.printed) > 10000:
            del self.printed[:1000]

    # ---- dispatch ----------------------------------------------------
    def execute(self, data):
        """Runs one request; returns (answer data, info) where info holds the
        code, the error byte and whether the handler ran."""
        with self.lock:
            info = {"code": None, "error": 0, "executed": False}
            try:
                req = Request(data)
            except DeviceError as e:
                info["error"] = e.code
                return answer_data(data[0] if data else 0, e.code), info
            code = req.code
            info["code"] = code
            error, fields = self._run(code, req, info)
            info["error"] = error
            self.last_error = error
            if error:
                return answer_data(code, error), info
            return answer_data(code, 0, fields), info

    def _run(self, code, req, info):
        entry = COMMANDS.get(code)
        if entry is None or code in self.profile.get("unsupported", ()):
            return E_UNKNOWN_COMMAND, b""
        if self.busy():
            if self.busy_left > 0:
                self.busy_left -= 1
            if code not in (0x10, 0x11):
                return E_PRINTING, b""
        if entry.prints and self.out_of_paper():
            return E_NO_RECEIPT_PAPER, b""
        ctx = {"role": None, "operator": 0, "password": None}
        try:
            if entry.password:
                password = req.u32()
                found = self.role_of_password(password)
                if found is None or found[0] not in entry.roles:
                    return E_PASSWORD, b""
                ctx["role"], ctx["operator"] = found
                ctx["password"] = password
            out = entry.fn(self, req, ctx)
            if req.remaining():
                # Bytes the command's layout has no room for: the request was built wrong.
                raise DeviceError(E_BAD_LENGTH)
        except DeviceError as e:
            return e.code, b""
        except Exception:  # a fault of the emulator itself: answer, and tell why
            info["traceback"] = traceback.format_exc()
            return E_INTERNAL, b""
        info["executed"] = True
        self.executed[code] = self.executed.get(code, 0) + 1
        if entry.prints:
            self.busy_left = max(self.busy_left, self.profile.get("print_busy_commands", 0))
            ms = self.profile.get("print_busy_ms", 0)
            if ms > 0:
                self.busy_until = time.monotonic() + ms / 1000.0
        if out is None:
            out = b""
        if not isinstance(out, (bytes, bytearray)):
            out = out.bytes()
        return 0, bytes(out)

    # ---- inspection --------------------------------------------------
    def snapshot(self):
        with self.lock:
            r = self.receipt
            return {
                "mode": self.mode_byte(),
                "submode": self.submode(),
                "session_open": self.session_open,
                "session_number": self.session_number,
                "document_number": self.document_number,
                "receipt": r.snapshot() if r else None,
                "cash_registers": {str(k): v for k, v in sorted(self.cash.items())},
                "operation_registers": {str(k): v for k, v in sorted(self.ops.items())},
                "executed": {"%X" % k: v for k, v in sorted(self.executed.items())},
                "printed": len(self.printed),
                "busy_left": self.busy_left,
                "clock": self.now().strftime("%Y-%m-%d %H:%M:%S"),
                "fs": self.fs.snapshot(),
            }


__all__ = ["Device"]
