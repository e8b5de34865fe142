"""Reports, session and documents: 0x18, 0x19, 0x2B, 0x2C, 0x40-0x44, 0x52-0x54,
0x61-0x69, 0xB0, 0xC6, 0xC7, 0xE0, 0xE2, 0xE3."""

import datetime

from ..errors import (DeviceError, E_BAD_PARAMS, E_RECEIPT_OPEN, E_SESSION_OPEN, E_SESSION_CLOSED, E_NO_DATA)
from ..wire import Answer
from . import command, ANY_ROLE, ROLE_TAX

FISCAL_ROLES = ANY_ROLE + (ROLE_TAX,)

# Day registers cleared by the daily report with clearing.
DAY_CASH = list(range(121, 241)) + [242, 243] + list(range(4144, 4192))
DAY_OPS = list(range(72, 148)) + [153, 154, 183]


def no_document(dev):
    if dev.receipt is not None or dev.nonfiscal:
        raise DeviceError(E_RECEIPT_OPEN)


def open_session(dev):
    dev.session_open = True
    dev.session_expired = False
    dev.session_opened_at = dev.now()
    dev.session_number += 1
    dev.session_receipts = 0
    dev.next_document()
    dev.fs.fiscal_document("session_open")


def device_date(dt):
    return bytes([dt.day, dt.month, dt.year - 2000])


@command(0xE0, prints=True)
def session_open(dev, req, ctx):
    no_document(dev)
    if dev.session_open:
        raise DeviceError(E_SESSION_OPEN)
    open_session(dev)
    dev.record_print(0xE0, session=dev.session_number)
    return Answer().u8(ctx["operator"])


@command(0x40, prints=True)
def x_report(dev, req, ctx):
    no_document(dev)
    dev.add_op(158)
    dev.next_document()
    dev.record_print(0x40, session=dev.session_number)
    return Answer().u8(ctx["operator"])


@command(0x41, prints=True)
def z_report(dev, req, ctx):
    no_document(dev)
    if not dev.session_open:
        raise DeviceError(E_SESSION_CLOSED)
    sums = dev.extra.setdefault("non_resettable", [0, 0, 0, 0])
    for j in range(4):
        sums[j] += sum(dev.cash.get(121 + 4 * d + j, 0) for d in range(16))
    history = dev.extra.setdefault("sessions", [])
    history.append({"number": dev.session_number, "date": dev.now().strftime("%Y-%m-%d"),
                    "cash": {str(k): dev.cash.get(k, 0) for k in DAY_CASH if dev.cash.get(k)}})
    for reg in DAY_CASH:
        dev.cash.pop(reg, None)
    for reg in DAY_OPS:
        dev.ops.pop(reg, None)
    dev.add_op(159)
    dev.session_open = False
    dev.session_expired = False
    dev.next_document()
    dev.fs.fiscal_document("session_close")
    dev.record_print(0x41, session=dev.session_number)
    return Answer().u8(ctx["operator"])


def simple_print(code, name, op_register=None):
    @command(code, prints=True)
    def handler(dev, req, ctx):
        no_document(dev)
        if op_register is not None:
            dev.add_op(op_register)
        dev.record_print(code, report=name)
        return Answer().u8(ctx["operator"])

    handler.__name__ = name
    return handler


simple_print(0x42, "departments", 165)
simple_print(0x43, "taxes", 178)
simple_print(0x44, "cashiers", 188)
simple_print(0x2C, "operation_registers", 164)
simple_print(0xC6, "z_to_buffer")
simple_print(0xC7, "buffered_z_reports")


@command(0x52, prints=True)
def cliche(dev, req, ctx):
    dev.record_print(0x52)
    return Answer().u8(ctx["operator"])


@command(0x54, prints=True)
def trailer(dev, req, ctx):
    dev.record_print(0x54)
    return Answer().u8(ctx["operator"])


@command(0x53, prints=True)
def finish_document(dev, req, ctx):
    parameter = req.u8()
    dev.record_print(0x53, parameter=parameter)
    return Answer().u8(ctx["operator"])


@command(0xB0)
def continue_print(dev, req, ctx):
    """Goes on printing after new paper: ends the "after paper absence" submode."""
    if dev.submode_forced == 3:
        dev.submode_forced = None
    dev.busy_left = 0
    dev.busy_until = 0.0
    dev.record_print(0xB0)
    return Answer().u8(ctx["operator"])


@command(0x18, prints=True)
def document_header(dev, req, ctx):
    title = req.text(30)
    number = req.u16()
    dev.record_print(0x18, title=title, number=number)
    return Answer().u8(ctx["operator"]).u16(number)


@command(0x19)
def test_run(dev, req, ctx):
    minutes = req.u8()
    dev.extra["test_run"] = minutes
    dev.add_op(163)
    dev.record_print(0x19, minutes=minutes)
    return Answer().u8(ctx["operator"])


@command(0x2B)
def test_stop(dev, req, ctx):
    dev.extra.pop("test_run", None)
    return Answer().u8(ctx["operator"])


@command(0xE2)
def nonfiscal_begin(dev, req, ctx):
    no_document(dev)
    dev.nonfiscal = True
    dev.record_print(0xE2)
    return Answer().u8(ctx["operator"])


@command(0xE3, prints=True)
def nonfiscal_end(dev, req, ctx):
    if not dev.nonfiscal:
        raise DeviceError(E_BAD_PARAMS)
    dev.nonfiscal = False
    dev.add_op(183)
    dev.add_op(184)
    dev.next_document()
    dev.record_print(0xE3)
    return Answer().u8(ctx["operator"])


# ---- fiscal memory ------------------------------------------------------
@command(0x61, password=False)
def fm_init(dev, req, ctx):
    dev.extra["sessions"] = []
    return b""


@command(0x62, roles=FISCAL_ROLES)
def fm_sums(dev, req, ctx):
    kind = req.u8()
    if kind > 1:
        raise DeviceError(E_BAD_PARAMS)
    sums = dev.extra.get("non_resettable", [0, 0, 0, 0])
    return Answer().u8(ctx["operator"]).u(sums[0], 8).u(sums[1], 6).u(sums[2], 6).u(sums[3], 6)


@command(0x63, roles=FISCAL_ROLES)
def fm_last_record(dev, req, ctx):
    history = dev.extra.get("sessions", [])
    kind = 1 if history else 0
    return Answer().u8(ctx["operator"]).u8(kind).raw(device_date(dev.now()))


@command(0x64, roles=FISCAL_ROLES)
def fm_range(dev, req, ctx):
    history = dev.extra.get("sessions", [])
    if not history:
        raise DeviceError(E_NO_DATA)
    first = datetime.datetime.strptime(history[0]["date"], "%Y-%m-%d")
    last = datetime.datetime.strptime(history[-1]["date"], "%Y-%m-%d")
    return Answer().raw(device_date(first)).raw(device_date(last)).u16(history[0]["number"]).u16(
        history[-1]["number"])


@command(0x65, roles=FISCAL_ROLES)
def fiscalization(dev, req, ctx):
    new_tax_password = req.u32()
    rnm = req.u40()
    inn = req.u(6)
    if dev.session_open:
        raise DeviceError(E_SESSION_OPEN)
    if dev.fs.registrations_left == 0:
        raise DeviceError(E_BAD_PARAMS)
    dev.tax_password = new_tax_password
    dev.profile["inn"] = inn
    dev.extra.setdefault("fiscalizations", []).append({"rnm": rnm, "inn": inn, "session": dev.session_number,
                                                      "date": dev.now().strftime("%Y-%m-%d"),
                                                      "tax_password": new_tax_password})
    dev.fs.registrations_made += 1
    dev.fs.registrations_left -= 1
    return Answer().u8(dev.fs.registrations_made).u8(dev.fs.registrations_left).u16(dev.session_number).raw(
        device_date(dev.now()))


def fiscal_report(dev, req, ctx, by_dates):
    kind = req.u8()
    if by_dates:
        first, last = req.take(3), req.take(3)
    else:
        first, last = req.u16(), req.u16()
    if kind > 1 or (not by_dates and first > last):
        raise DeviceError(E_BAD_PARAMS)
    history = dev.extra.get("sessions", [])
    if not history:
        raise DeviceError(E_NO_DATA)
    dev.add_op(161 if kind == 0 else 162)
    dev.record_print(req.code, kind=kind, first=first.hex() if by_dates else first,
                     last=last.hex() if by_dates else last)
    return fm_range(dev, req, ctx)


@command(0x66, roles=FISCAL_ROLES, prints=True)
def fiscal_report_dates(dev, req, ctx):
    return fiscal_report(dev, req, ctx, True)


@command(0x67, roles=FISCAL_ROLES, prints=True)
def fiscal_report_sessions(dev, req, ctx):
    return fiscal_report(dev, req, ctx, False)


@command(0x68, roles=FISCAL_ROLES)
def fiscal_report_stop(dev, req, ctx):
    return b""


@command(0x69, roles=FISCAL_ROLES)
def fiscalization_parameters(dev, req, ctx):
    number = req.u8()
    done = dev.extra.get("fiscalizations", [])
    if number < 1 or number > len(done):
        raise DeviceError(E_BAD_PARAMS)
    f = done[number - 1]
    date = datetime.datetime.strptime(f["date"], "%Y-%m-%d")
    return Answer().u32(f["tax_password"]).u(f["rnm"], 5).u(f["inn"], 6).u16(f["session"]).raw(device_date(date))
