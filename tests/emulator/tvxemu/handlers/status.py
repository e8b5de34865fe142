"""Status and device information: 0x01-0x03, 0x10, 0x11, 0x13, 0x1A, 0x1B,
0x26, 0x6B, 0xD1, 0xF7, 0xFC."""

from ..error_texts import ERROR_TEXTS
from ..errors import DeviceError, E_BAD_PARAMS, E_NO_DATA
from ..wire import Answer
from . import command


def _date(d):
    day, month, year = d
    return bytes([day, month, year])


def short_status(dev, ctx):
    ops = 0 if dev.receipt is None else dev.receipt.operation_count
    a = Answer()
    a.u8(ctx["operator"])
    a.u16(dev.ecr_flags)
    a.u8(dev.mode_byte())
    a.u8(dev.submode())
    a.u8(ops & 0xFF)
    a.u8(0xF0)  # battery
    a.u8(0xC8)  # supply
    a.u8(0)  # fiscal memory result
    a.u8(0)  # journal unit result
    a.u8((ops >> 8) & 0xFF)
    a.raw(b"\x00\x00\x00")
    last = dev.profile.get("short_status_last_byte")
    if last is not None:
        a.u8(last)
    return a


@command(0x10)
def read_short_status(dev, req, ctx):
    return short_status(dev, ctx)


@command(0x11)
def read_long_status(dev, req, ctx):
    p = dev.profile
    fw = p["firmware"]
    now = dev.now()
    serial = p["serial_number"]
    a = Answer()
    a.u8(ctx["operator"])
    a.text(fw["version"], 2)
    a.u16(fw["build"])
    a.raw(_date(fw["date"]))
    a.u8(p["logical_number"])
    a.u16(dev.document_number)
    a.u16(dev.ecr_flags)
    a.u8(dev.mode_byte())
    a.u8(dev.submode())
    a.u8(p["port_number"])
    a.text(fw["fm_version"], 2)
    a.u16(fw["fm_build"])
    a.raw(_date(fw["fm_date"]))
    a.raw(bytes([now.day, now.month, now.year - 2000]))
    a.raw(bytes([now.hour, now.minute, now.second]))
    a.u8(0x01)  # fiscal memory flags
    a.u32(serial & 0xFFFFFFFF)
    a.u16(dev.session_number)
    a.u16(2000)  # free fiscal memory records
    a.u8(dev.fs.registrations_made)
    a.u8(dev.fs.registrations_left)
    a.u(p["inn"], 6)
    trailing = bytes([0, 0]) + ((serial >> 32) & 0xFFFF).to_bytes(2, "little") + b"\x00"
    a.raw(trailing[: p.get("long_status_trailing", 0)])
    return a


@command(0x13)
def beep(dev, req, ctx):
    return Answer().u8(ctx["operator"])


@command(0xFC, password=False)
def device_model(dev, req, ctx):
    m = dev.profile["model"]
    a = Answer()
    for key in ("type", "subtype", "protocol_version", "protocol_subversion", "model", "code_page"):
        a.u8(m[key])
    a.text(m["name"])
    return a


F7_FIELDS = [
    ("flags", 8), ("font1Width", 1), ("font2Width", 1), ("firstDrawLine", 1), ("innDigitCount", 1),
    ("rnmDigitCount", 1), ("longRnmDigitCount", 1), ("longSerialDigitCount", 1), ("defaultTaxPassword", 4),
    ("defaultAdminPassword", 4), ("bluetoothTableNumber", 1), ("taxFieldNumber", 1), ("maxCmdLength", 2),
    ("maxDrawLineWidth", 1), ("maxDrawLineWidth512", 1), ("maxDrawLineCount512", 2),
]
F7_OPTIONAL = ["FsTableNmb", "OfdTableNmb", "embeddedTableNmb", "FFDVersionTableNumber", "FFDVersionFieldNumber"]


@command(0xF7, password=False)
def device_model_wide(dev, req, ctx):
    request_type = req.u8()
    if request_type != 1:
        raise DeviceError(E_BAD_PARAMS)
    p = dev.profile["params"]
    a = Answer()
    for name, width in F7_FIELDS:
        a.u(p[name], width)
    for name in F7_OPTIONAL[: dev.profile.get("params_optional", 5)]:
        a.u8(p[name])
    return a


@command(0x26)
def font_parameters(dev, req, ctx):
    n = req.u8()
    fonts = dev.profile["fonts"]
    if n < 1 or n > len(fonts):
        raise DeviceError(E_BAD_PARAMS)
    width, char_width, char_height = fonts[n - 1]
    return Answer().u16(width).u8(char_width).u8(char_height).u8(len(fonts))


@command(0x6B, password=False)
def error_description(dev, req, ctx):
    code = req.u8() if req.remaining() else dev.last_error
    text = ERROR_TEXTS.get(code)
    if text is None:
        raise DeviceError(E_BAD_PARAMS)
    return Answer().text(text).u8(0)


@command(0x1A)
def cash_register(dev, req, ctx):
    n = req.u8() if req.remaining() == 1 else req.u16()
    if n > 0xFFFF:
        raise DeviceError(E_BAD_PARAMS)
    return Answer().u8(ctx["operator"]).u(dev.cash.get(n, 0), 6)


@command(0x1B)
def operation_register(dev, req, ctx):
    n = req.u8()
    return Answer().u8(ctx["operator"]).u16(dev.ops.get(n, 0))


@command(0xD1)
def ibm_status(dev, req, ctx):
    ready = not dev.busy() and not dev.out_of_paper()
    return Answer().u8(ctx["operator"]).u(0, 8).u8(0x01 if ready else 0x00)


# Data dump: blocks of 32 bytes of the device's memory unit.
@command(0x01)
def dump_request(dev, req, ctx):
    unit = req.u8()
    if unit > 10 and unit != 0x86:
        raise DeviceError(E_BAD_PARAMS)
    data = bytes((unit * 7 + i) & 0xFF for i in range(96))
    dev.dump_blocks = [(unit, i, data[i * 32:(i + 1) * 32]) for i in range(3)]
    return Answer().u16(len(dev.dump_blocks))


@command(0x02)
def dump_next(dev, req, ctx):
    if not dev.dump_blocks:
        raise DeviceError(E_NO_DATA)
    unit, number, data = dev.dump_blocks.pop(0)
    return Answer().u8(unit).u16(number).raw(data)


@command(0x03)
def dump_stop(dev, req, ctx):
    dev.dump_blocks = []
    return b""
