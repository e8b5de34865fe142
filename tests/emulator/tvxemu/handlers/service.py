"""Service commands 0xFE: a sub-command byte and its fields, no password."""

from ..errors import DeviceError, E_BAD_PARAMS, E_UNKNOWN_COMMAND
from ..wire import Answer
from . import command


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


def protocol_rider(dev, req):
    """FE 0F 02 00 00 00: the storage's support of the update service; the profile's
    "osu_support" byte (null: the answer carries no byte after the header)."""
    if req.u32() != 2:
        raise DeviceError(E_BAD_PARAMS)
    status = dev.profile.get("osu_support", 1)
    return Answer() if status is None else Answer().u8(status)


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


SUBCOMMANDS = {
    0x03: custom_glyph,
    0x05: plain_on,
    0x06: plain_off,
    0x07: blocking_on,
    0x08: blocking_off,
    0x0F: protocol_rider,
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
