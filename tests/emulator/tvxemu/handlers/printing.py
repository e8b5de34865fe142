"""Printing and graphics: 0x12, 0x17, 0x25, 0x29, 0x2F, 0x4D, 0x4E, 0xC2-0xC5,
0xDD, 0xDE. Everything printed is recorded (control command "printed"); control
"paper" gives it as the picture on paper (text lines and dot rows in order),
control "graphics" the loaded graphics lines and uploaded data blocks."""

from ..errors import DeviceError, E_BAD_PARAMS, E_BAD_LENGTH
from ..profile import BIT_EXT_GRAPHICS_FLAGS
from ..wire import Answer
from . import command, control

# Lines of the 512 graphics buffers by buffer type: (bytes per line, highest line number). Type 1
# takes its limits from the profile; type 0 is the narrower, longer buffer.
BUFFER0_LIMITS = (40, 1200)
# Without scaled 512 graphics a picture line is 320 dots: 0xC4 may carry several such lines at once.
EX_LINE_BYTES = 40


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
    if kind > 1:
        raise DeviceError(E_BAD_PARAMS)
    width, lines = (p["maxDrawLineWidth512"], p["maxDrawLineCount512"]) if kind == 1 else BUFFER0_LIMITS
    # Bytes beyond count lines are ignored.
    if length == 0 or length > width or len(data) < length * count:
        raise DeviceError(E_BAD_PARAMS)
    if count and (first < 1 or first + count - 1 > lines):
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
    if len(data) <= dev.profile["params"]["maxDrawLineWidth"]:
        rows = [data]
    elif len(data) % EX_LINE_BYTES == 0:
        rows = [data[i:i + EX_LINE_BYTES] for i in range(0, len(data), EX_LINE_BYTES)]
    else:
        raise DeviceError(E_BAD_PARAMS)
    if number < 1 or number + len(rows) - 1 > 1200:
        raise DeviceError(E_BAD_PARAMS)
    buf = graphics_buffer(dev, "ex")
    for i, row in enumerate(rows):
        buf[number + i] = row.hex().upper()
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
                     data_hex=data.hex().upper(), start=start, params=params, align=align)
    return op(ctx)


def paper_entries(record):
    """What a print record put on paper, in order: text lines, dot rows, barcodes, feeds, cuts."""
    code = record["code"]
    if code in (0x12, 0x17, 0x2F):
        font = {0x17: 1, 0x12: 2}.get(code, record.get("font"))
        return [{"kind": "text", "code": code, "flags": record["flags"], "font": font, "text": record["text"]}]
    if code == 0x4D:
        # Each loaded line is printed vscale times (at least once); the horizontal scale is only reported.
        repeat = max(record["vscale"], 1)
        return [{"kind": "dots", "code": code, "line": line, "hscale": record["hscale"], "flags": record["flags"]}
                for line in record["lines"] for _ in range(repeat)]
    if code == 0xC3:
        return [{"kind": "dots", "code": code, "line": line, "flags": record["flags"]} for line in record["lines"]]
    if code == 0xC5:
        return [{"kind": "dots", "code": code, "line": record["line"], "flags": record["flags"]}
                for _ in range(record["repeat"])]
    if code == 0xC2:
        return [{"kind": "barcode", "code": code, "number": record["barcode"]}]
    if code == 0xDE:
        return [{"kind": "barcode2d", "code": code, "type": record["type"], "delayed": record["delayed"],
                 "data": record["data_hex"], "params": record["params"], "align": record["align"]}]
    if code == 0x29:
        return [{"kind": "feed", "code": code, "flags": record["flags"], "lines": record["lines"]}]
    if code == 0x25:
        return [{"kind": "cut", "code": code, "cut": record["cut"]}]
    return []


@control("paper")
def paper(dev, req):
    """The printed picture in order; "since" skips the entries an earlier call has seen."""
    entries = [e for r in dev.printed for e in paper_entries(r)]
    since = int(req.get("since", 0))
    return {"paper": entries[since:], "count": len(entries)}


@control("graphics")
def graphics(dev, req):
    """The loaded lines of the graphics buffers (hex by line number) and the uploaded data blocks."""
    buffers = dev.extra.get("graphics", {})
    uploads = dev.extra.get("upload", {})
    return {"graphics512": {str(k): v for k, v in sorted(buffers.get("512", {}).items())},
            "graphics_ex": {str(k): v for k, v in sorted(buffers.get("ex", {}).items())},
            "uploads": {str(t): {str(b): d.hex().upper() for b, d in sorted(blocks.items())}
                        for t, blocks in uploads.items()}}
