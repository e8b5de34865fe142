"""Fiscal-storage status and information: 0xFF01-0xFF04, 0xFF09, 0xFF39, 0xFF3F,
0xFF40, 0xFF4C, 0xFF53, 0xFF63, 0xFF65, 0xFF66, 0xFF74, 0xFF75."""

import os

from ..errors import DeviceError, E_FS_PARAM
from ..wire import Answer
from . import command


def fs_datetime(dt):
    return bytes([dt.year - 2000, dt.month, dt.day, dt.hour, dt.minute])


def fs_profile(dev):
    return dev.profile["fs"]


@command(0xFF01)
def fs_status(dev, req, ctx):
    fs = dev.fs
    return (Answer().u8(fs.life_phase).u8(fs.current_document).u8(fs.document_data).u8(fs.session_state())
            .u8(fs.warnings).raw(fs_datetime(dev.now())).text(fs_profile(dev)["serial"], 16, pad=b" ")
            .u32(fs.last_document))


@command(0xFF02)
def fs_number(dev, req, ctx):
    return Answer().text(fs_profile(dev)["serial"], 16, pad=b" ")


@command(0xFF03)
def fs_duration(dev, req, ctx):
    year, month, day = fs_profile(dev)["validity"]
    return Answer().raw(bytes([year, month, day])).u8(dev.fs.registrations_left).u8(dev.fs.registrations_made)


@command(0xFF04)
def fs_version(dev, req, ctx):
    p = fs_profile(dev)
    return Answer().text(p["version"], 16, pad=b" ").u8(p["soft_type"])


def fiscal_results(dev, doc=None):
    """Results of a registration: the profile's (the registration the storage came with)
    or those of a registration document made since. The profile's "long_fiscal_results"
    picks the form; "results_tail" (hex) adds bytes after it (a 49-byte answer, say)."""
    p = fs_profile(dev)
    f = dict(p)
    when, number, sign = bytes(p["registration_date"]), p["registration_document"], p["registration_fiscal_sign"]
    if doc is not None and not doc.preset:
        f.update({k: v for k, v in doc.fields.items() if v is not None})
        when, number, sign = fs_datetime(doc.when), doc.number, doc.fiscal_sign
    a = Answer().raw(when).text(f["inn"], 12, pad=b" ").text(f["rnm"], 20, pad=b" ")
    a.u8(f["tax_systems"]).u8(f["work_mode"])
    if p.get("long_fiscal_results"):
        a.u8(f["work_mode_ex"]).text(f["ofd_inn"], 12, pad=b" ").u32(f.get("reason_code_ex") or 0)
    else:
        a.u8(f.get("reason_code") or 0)
    return a.u32(number).u32(sign).raw(bytes.fromhex(p.get("results_tail", "")))


def registration_documents(dev):
    return [d for d in dev.fs.documents if d.type in (1, 11)]


@command(0xFF09)
def fs_fiscal_results(dev, req, ctx):
    registrations = registration_documents(dev)
    return fiscal_results(dev, registrations[-1] if registrations else None)


@command(0xFF4C)
def fs_fiscal_results_by_number(dev, req, ctx):
    number = req.u8()
    if number < 1 or number > dev.fs.registrations_made:
        raise DeviceError(E_FS_PARAM)
    registrations = registration_documents(dev)
    return fiscal_results(dev, registrations[number - 1] if number <= len(registrations) else None)


@command(0xFF39)
def fs_exchange_status(dev, req, ctx):
    fs = dev.fs
    status = 0x02 if fs.unsent else 0x00  # bit 1: messages waiting for the OFD
    a = Answer().u8(status).u8(fs.message_state).u16(len(fs.unsent))
    if fs.unsent:
        number, when = fs.unsent[0]
        a.u32(number).raw(fs_datetime(when))
    else:
        a.u32(0).raw(bytes(5))
    return a


@command(0xFF3F)
def fs_without_ticket(dev, req, ctx):
    return Answer().u16(len(dev.fs.unsent))


@command(0xFF40)
def fs_session(dev, req, ctx):
    receipts = dev.session_receipts if dev.session_open else 0
    return Answer().u8(dev.fs.session_state()).u16(dev.session_number).u16(receipts)


@command(0xFF53, password=False)
def fs_token(dev, req, ctx):
    return Answer().text(dev.profile.get("token", "TVX0123456"), 10)


@command(0xFF63)
def fs_free_memory(dev, req, ctx):
    first, second = fs_profile(dev)["free_memory"]
    return Answer().u32(first).u32(second)


@command(0xFF65)
def fs_random(dev, req, ctx):
    fixed_sequence = dev.extra.get("fs_random_fixed")  # control fs_info "random"
    data = fixed_sequence if fixed_sequence is not None else os.urandom(16)
    dev.extra["fs_random"] = data
    return Answer().raw(data)


@command(0xFF66)
def fs_authorize(dev, req, ctx):
    data = req.take(16)
    dev.extra["fs_authorization"] = data
    return b""


@command(0xFF74)
def fs_implementation(dev, req, ctx):
    # The storage's own text, in CP866 (not the register's Windows-1251), ended by a zero byte.
    return Answer().raw(fs_profile(dev)["implementation"].encode("cp866", errors="replace")).u8(0)


@command(0xFF75)
def fs_document_size(dev, req, ctx):
    return Answer().u32(dev.fs.document_size).u32(dev.extra.get("notification_size", 0))
