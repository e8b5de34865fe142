"""Printing and graphics: 0x12, 0x17, 0x25, 0x29, 0x2F, 0x4D, 0x4E, 0xC2-0xC5,
0xDD, 0xDE. Everything printed is recorded (control command "printed")."""

from ..errors import DeviceError, E_BAD_PARAMS, E_BAD_LENGTH
from ..profile import BIT_EXT_GRAPHICS_FLAGS
from ..wire import Answer
from . import command


def op(ctx):
    return Answer().u8(ctx["operator"])


def graphics_flags(dev):
    return bool(dev.profile["params"]["flags"] & (1 << BIT_EXT_GRAPHICS_FLAGS))


@command(0x12, prints=True)
@command(0x17, prints=True)
def text_line(dev, req, ctx):
    flags = req.u8()
    text = req.text()
    dev.record_print(req.code, flags=flags, text=text)
    return op(ctx)


@command(0x2F, prints=True)
def line_with_font(dev, req, ctx):
    flags = req.u8()
    font = req.u8()
    text = req.text()
    if font < 1 or font > len(dev.profile["fonts"]):
        raise DeviceError(E_BAD_PARAMS)
    dev.record_print(0x2F, flags=flags, font=font, text=text)
    return op(ctx)


@command(0x25, prints=True)
def cut(dev, req, ctx):
    kind = req.u8()
    if kind > 1:
        raise DeviceError(E_BAD_PARAMS)
    dev.record_print(0x25, cut=kind)
    return op(ctx)


@command(0x29, prints=True)
def feed(dev, req, ctx):
    flags = req.u8()
    lines = req.u8()
    dev.record_print(0x29, flags=flags, lines=lines)
    return op(ctx)


def graphics_buffer(dev, kind):
    return dev.extra.setdefault("graphics", {}).setdefault(kind, {})


@command(0x4E)
def load_graphics_512(dev, req, ctx):
    length = req.u8()
    first = req.u16()
    count = req.u16()
    kind = req.u8()
    data = req.rest()
    p = dev.profile["params"]
    if length == 0 or length > p["maxDrawLineWidth512"] or len(data) != length * count:
        raise DeviceError(E_BAD_PARAMS)
    if first + count - 1 > p["maxDrawLineCount512"]:
        raise DeviceError(E_BAD_PARAMS)
    buf = graphics_buffer(dev, "512")
    for i in range(count):
        buf[first + i] = data[i * length:(i + 1) * length].hex().upper()
    return op(ctx)


@command(0x4D, prints=True)
def print_graphics_512(dev, req, ctx):
    first, last = req.u16(), req.u16()
    vscale, hscale, flags = req.u8(), req.u8(), req.u8()
    if first > last:
        raise DeviceError(E_BAD_PARAMS)
    buf = graphics_buffer(dev, "512")
    dev.record_print(0x4D, first=first, last=last, vscale=vscale, hscale=hscale, flags=flags,
                     lines=[buf.get(n, "") for n in range(first, last + 1)])
    return op(ctx)


@command(0xC4)
def load_graphics_ex(dev, req, ctx):
    number = req.u16()
    data = req.rest()
    if len(data) > dev.profile["params"]["maxDrawLineWidth"]:
        raise DeviceError(E_BAD_PARAMS)
    graphics_buffer(dev, "ex")[number] = data.hex().upper()
    return op(ctx)


@command(0xC3, prints=True)
def print_graphics_ex(dev, req, ctx):
    first, last = req.u16(), req.u16()
    flags = None
    if graphics_flags(dev):
        flags = req.u8()
    if req.remaining():
        raise DeviceError(E_BAD_LENGTH)
    if first > last:
        raise DeviceError(E_BAD_PARAMS)
    buf = graphics_buffer(dev, "ex")
    dev.record_print(0xC3, first=first, last=last, flags=flags,
                     lines=[buf.get(n, "") for n in range(first, last + 1)])
    return op(ctx)


@command(0xC2, prints=True)
def barcode(dev, req, ctx):
    number = req.u40()
    dev.record_print(0xC2, barcode=number)
    return op(ctx)


@command(0xC5, prints=True)
def barcode_line(dev, req, ctx):
    repeat = req.u16()
    flags = req.u8() if graphics_flags(dev) else None
    data = req.rest()
    if len(data) < dev.profile["params"]["maxDrawLineWidth"]:
        raise DeviceError(E_BAD_LENGTH)
    dev.record_print(0xC5, repeat=repeat, flags=flags, line=data.hex().upper())
    return op(ctx)


@command(0xDD)
def upload_data(dev, req, ctx):
    kind = req.u8()
    block = req.u8()
    data = req.rest()
    if len(data) > 64 or block >= 128:
        raise DeviceError(E_BAD_PARAMS)
    blocks = dev.extra.setdefault("upload", {}).setdefault(kind, {})
    blocks[block] = data
    dev.extra["upload_last"] = kind
    return op(ctx)


@command(0xDE, prints=True)
def barcode_2d(dev, req, ctx):
    kind = req.u8()
    length = req.u16()
    start = req.u8()
    params = [req.u8() for _ in range(5)]
    align = req.u8()
    blocks = dev.extra.get("upload", {}).get(dev.extra.get("upload_last", 0), {})
    data = b"".join(blocks.get(b, b"") for b in range(start, 128) if b in blocks)[:length]
    if len(data) < length:
        raise DeviceError(E_BAD_PARAMS)
    dev.record_print(0xDE, type=kind & 0x3F, delayed=bool(kind & 0x40), data=data.decode("cp1251", "replace"),
                     params=params, align=align)
    return op(ctx)
