"""Service commands 0xFE: a sub-command byte and its fields, no password."""

import hashlib

from ..errors import DeviceError, E_BAD_PARAMS, E_UNKNOWN_COMMAND
from ..wire import Answer
from . import command, control


def _zeros(req):
    if req.u32() != 0:
        raise DeviceError(E_BAD_PARAMS)


def plain_on(dev, req):
    _zeros(req)  # the link switches after this answer has gone out


def plain_off(dev, req):
    _zeros(req)


def blocking_on(dev, req):
    _zeros(req)
    dev.extra["blocking"] = True


def blocking_off(dev, req):
    _zeros(req)
    dev.extra["blocking"] = False


def bootloader_version(dev, req):
    _zeros(req)
    return Answer().u32(dev.profile.get("bootloader_version", 0x00010203))


def reboot(dev, req):
    _zeros(req)
    dev.receipt = None
    dev.nonfiscal = False
    dev.busy_left = 0
    dev.busy_until = 0.0


def non_resettable_sums(dev, req):
    _zeros(req)
    a = Answer()
    for value in dev.extra.get("non_resettable", [0, 0, 0, 0]):
        a.u(value, 8)
    return a


def factory_serial(dev, req):
    field = req.take(16)
    if not field.isdigit():
        raise DeviceError(E_BAD_PARAMS)
    dev.profile["serial_number"] = int(field)


def custom_glyph(dev, req):
    glyph = req.u8()
    width = req.u16()
    height = req.u16()
    bitmap = req.rest()
    if len(bitmap) != (width + 7) // 8 * height:
        raise DeviceError(E_BAD_PARAMS)
    dev.extra.setdefault("glyphs", {})[glyph] = (width, height, bitmap)
    dev.record_print(0xFE03, glyph=glyph, width=width, height=height, bitmap=bitmap.hex().upper())


def glyph_set(dev):
    """The loaded glyphs in code order: code, width and height (2 bytes each, little-endian), bitmap."""
    glyphs = dev.extra.get("glyphs", {})
    return b"".join(bytes([code]) + w.to_bytes(2, "little") + h.to_bytes(2, "little") + bitmap
                    for code, (w, h, bitmap) in sorted(glyphs.items()))


def font_hash(dev, req):
    """FE 09: the fingerprint of the loaded glyphs, the 16 bytes of the MD5 of glyph_set."""
    _zeros(req)
    return hashlib.md5(glyph_set(dev)).digest()


def reset_font(dev, req):
    """FE 0A: the custom glyphs are dropped."""
    _zeros(req)
    dev.extra["glyphs"] = {}
    dev.record_print(0xFE0A)


SUBCOMMANDS = {
    0x03: custom_glyph,
    0x09: font_hash,
    0x0A: reset_font,
    0x05: plain_on,
    0x06: plain_off,
    0x07: blocking_on,
    0x08: blocking_off,
    0xEC: bootloader_version,
    0xF3: reboot,
    0xF4: non_resettable_sums,
    0xF5: factory_serial,
}


@command(0xFE, password=False)
def service(dev, req, ctx):
    sub = req.u8()
    fn = SUBCOMMANDS.get(sub)
    if fn is None:
        raise DeviceError(E_UNKNOWN_COMMAND)
    return fn(dev, req)


@control("font")
def font_state(dev, req):
    glyphs = dev.extra.get("glyphs", {})
    return {"glyphs": {str(c): {"width": w, "height": h, "bitmap": b.hex().upper()} for c, (w, h, b) in
                       sorted(glyphs.items())}, "hash": hashlib.md5(glyph_set(dev)).hexdigest()}
