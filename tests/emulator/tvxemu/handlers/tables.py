"""Tables, settings and the clock: 0x14-0x16, 0x1E, 0x1F, 0x20-0x24, 0x27, 0x2D,
0x2E, 0x60, 0xF3."""

import datetime

from ..errors import DeviceError, E_BAD_PARAMS, E_MODE, E_PASSWORD, E_SESSION_OPEN, E_RECEIPT_OPEN
from ..tables import NUMBER, Tables
from ..wire import Answer
from . import command, control, ADMIN_ROLES, ANY_ROLE, ROLE_SERVICE


@command(0x14)
def set_exchange(dev, req, ctx):
    port, baud, timeout = req.u8(), req.u8(), req.u8()
    if port > 3 or baud > 10:
        raise DeviceError(E_BAD_PARAMS)
    dev.exchange[port] = (baud, timeout)
    return b""


@command(0x15)
def get_exchange(dev, req, ctx):
    port = req.u8()
    if port > 3:
        raise DeviceError(E_BAD_PARAMS)
    baud, timeout = dev.exchange.get(port, (6, 100))
    return Answer().u8(ctx["operator"]).u8(baud).u8(timeout)


@command(0x16, password=False)
def technological_reset(dev, req, ctx):
    dev.receipt = None
    dev.nonfiscal = False
    dev.cash = {}
    dev.ops = {}
    dev.tables = Tables(dev)
    return b""


@command(0x1E, roles=ADMIN_ROLES)
def write_table(dev, req, ctx):
    table, row, field = req.u8(), req.u16(), req.u8()
    raw = req.rest()
    locks = dev.extra.get("table_locks", {})
    lock = locks.get("%d.%d" % (table, field), locks.get(str(table)))
    if lock and (ctx["role"] != ROLE_SERVICE or lock["service_too"]):
        raise DeviceError(lock["error"])
    dev.tables.write_raw(table, row, field, raw)
    return b""


@control("table_lock")
def lock_table(dev, req):
    """Writes into a table (or one of its fields) answer an error (79 by default) unless
    the service centre writes; error 0 lifts the lock."""
    key = "%d.%d" % (int(req["table"]), int(req["field"])) if "field" in req else str(int(req["table"]))
    locks = dev.extra.setdefault("table_locks", {})
    error = int(req.get("error", E_PASSWORD))
    if error:
        locks[key] = {"error": error, "service_too": bool(req.get("service_too", False))}
    else:
        locks.pop(key, None)
    return {"locks": locks}


@command(0x1F, roles=ANY_ROLE)
def read_table(dev, req, ctx):
    table, row, field = req.u8(), req.u16(), req.u8()
    return dev.tables.read_raw(table, row, field)


@command(0x2D)
def table_structure(dev, req, ctx):
    name, rows, fields = dev.tables.table(req.u8())
    return Answer().text(name, 40).u16(rows).u8(len(fields))


@command(0x2E)
def field_structure(dev, req, ctx):
    table, field = req.u8(), req.u8()
    name, ftype, size, lo, hi, _ = dev.tables.field(table, field)
    a = Answer().text(name, 40).u8(ftype).u8(size)
    if ftype == NUMBER:
        a.u(lo, size).u(hi, size)
    return a


@command(0x20)
def point_position(dev, req, ctx):
    position = req.u8()
    if position > 1:  # 0 no decimal point, 1 two digits after it
        raise DeviceError(E_BAD_PARAMS)
    if dev.session_open:
        raise DeviceError(E_SESSION_OPEN)
    dev.point_position = position
    return b""


@command(0x21)
def set_time(dev, req, ctx):
    hour, minute, second = req.u8(), req.u8(), req.u8()
    if dev.receipt is not None:
        raise DeviceError(E_RECEIPT_OPEN)
    try:
        now = dev.now()
        dev.set_clock(now.replace(hour=hour, minute=minute, second=second, microsecond=0))
    except ValueError:
        raise DeviceError(E_BAD_PARAMS)
    return b""


def read_date(req):
    day, month, year = req.u8(), req.u8(), req.u8()
    try:
        return datetime.date(2000 + year, month, day)
    except ValueError:
        raise DeviceError(E_BAD_PARAMS)


@command(0x22)
def set_date(dev, req, ctx):
    date = read_date(req)
    if dev.session_open or dev.receipt is not None:
        raise DeviceError(E_SESSION_OPEN)
    dev.pending_date = date
    return b""


@command(0x23)
def confirm_date(dev, req, ctx):
    date = read_date(req)
    if dev.pending_date is None:
        raise DeviceError(E_MODE)
    pending, dev.pending_date = dev.pending_date, None
    if date != pending:
        raise DeviceError(E_BAD_PARAMS)
    now = dev.now()
    dev.set_clock(now.replace(year=date.year, month=date.month, day=date.day))
    return b""


@command(0x24, roles=ADMIN_ROLES)
def init_tables(dev, req, ctx):
    if dev.session_open:
        raise DeviceError(E_SESSION_OPEN)
    dev.tables = Tables(dev)
    return b""


@command(0x27, roles=ADMIN_ROLES)
def general_clearing(dev, req, ctx):
    if dev.session_open:
        raise DeviceError(E_SESSION_OPEN)
    dev.cash = {}
    dev.ops = {}
    return b""


@command(0x60, roles=(ROLE_SERVICE,))
def set_serial(dev, req, ctx):
    text = req.text(8)
    if not text.isdigit():
        raise DeviceError(E_BAD_PARAMS)
    dev.serial_text = text
    return b""


@command(0xF3, roles=(ROLE_SERVICE,))
def set_service_password(dev, req, ctx):
    dev.service_password = req.u32()
    return b""


@control("tables")
def dump_tables(dev, req):
    """Every cell (or those of one table) in the order an export walks them: table, row, field."""
    only = int(req["table"]) if "table" in req else None
    cells = [[t, r, f, v] for (t, r, f), v in sorted(dev.tables.cells.items()) if only in (None, t)]
    return {"cells": cells}
