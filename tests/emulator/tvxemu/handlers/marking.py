"""Marking codes and notifications: 0xFF61 checks a code, 0xFF69 accepts or
declines it, 0xFF67 binds the accepted code to the next receipt line, 0xFF68 and
0xFF70 report the state, and 0xFF71/0xFF72/0xFF73 read and confirm the
notifications about sold marked goods (made when a receipt with bound codes
closes, or queued with the control command "notification"). Control command
"marking" sets how the next checks come out."""

from ..errors import DeviceError, E_FS_STATE, E_FS_PARAM, E_FS_NO_DATA, E_BAD_LENGTH
from ..frames import crc16
from ..wire import Answer
from . import command, control
from .fs import fs_datetime

# How a check comes out, unless the control interface says otherwise.
DEFAULT_CHECK = {
    "local_result": 0x0F,  # code checked and valid
    "local_error": 0,
    "marking_type": 5,
    "server_parts": 3,
    "server_error": 0,
    "server_status": 0x0F,
    "server_tlv": "",  # hex; empty means a small result block of the emulator's own
    "marking_type_word": 0x444D,  # sent big-endian by 0xFF67
    "marking_type_ex": 1,
    "assign_unchecked": True,  # 0xFF67 of a code never checked checks it on the spot
}
NOTIFICATION_BLOCK = 100


def settings(dev):
    s = dict(DEFAULT_CHECK)
    s.update(dev.profile.get("marking", {}))
    s.update(dev.fs.marking.get("settings", {}))
    return s


def check_part(dev, s):
    """Local result, local error, marking type, server parts as the settings say."""
    a = Answer().u8(s["local_result"]).u8(s["local_error"]).u8(s["marking_type"]).u8(s["server_parts"])
    n, e = s["server_parts"], s["server_error"]
    if n >= 1:
        a.u8(e)
    if n >= 2 and e in (0, 0x20):
        a.u8(s["server_status"])
    if n >= 3 and e == 0:
        tail = bytes.fromhex(s["server_tlv"]) if s["server_tlv"] else bytes.fromhex("BE07010001")
        a.raw(tail)
    return a


@command(0xFF61)
def check_code(dev, req, ctx):
    item_status = req.u8()
    mode = req.u8()
    code_length = req.u8()
    tlv_length = req.u8()
    code = req.take(code_length)
    req.take(tlv_length)
    if code_length == 0 or item_status == 0 or mode > 1:
        raise DeviceError(E_FS_PARAM)
    s = settings(dev)
    dev.fs.marking["checked"] = {"code": code, "status": item_status, "result": s["local_result"]}
    return check_part(dev, s)


@command(0xFF69)
def accept_or_decline(dev, req, ctx):
    action = req.u8()
    m = dev.fs.marking
    if action == 2:
        m.pop("checked", None)
        m["accepted"] = []
        return Answer().u8(0)
    if action > 2:
        raise DeviceError(E_FS_PARAM)
    checked = m.pop("checked", None)
    if checked is None:
        raise DeviceError(E_FS_STATE)
    if action == 1:
        m.setdefault("accepted", []).append(checked)
        return Answer().u8(checked["result"])
    m.setdefault("declined", []).append(checked["code"].hex().upper())
    return Answer().u8(0)


@command(0xFF67)
def assign_code(dev, req, ctx):
    length = req.u8()
    code = req.take(length)
    if req.remaining() == 4:
        if req.u32() != 255:
            raise DeviceError(E_FS_PARAM)
    elif req.remaining():
        raise DeviceError(E_BAD_LENGTH)
    m = dev.fs.marking
    accepted = m.get("accepted", [])
    found = [c for c in accepted if c["code"] == code]
    r = dev.receipt
    items = getattr(r, "fs_items", None) if r is not None else None
    if found:
        accepted.remove(found[0])
    elif (not settings(dev)["assign_unchecked"] or code.hex().upper() in m.get("declined", [])
          or any(i.get("mark") == code for i in items or [])):
        # A declined code, one bound already in this receipt, or (when unchecked codes
        # are not taken) one never accepted.
        raise DeviceError(E_FS_STATE)
    m.setdefault("bound", []).append(code)
    if items:
        items[-1]["mark"] = code
    s = settings(dev)
    a = Answer().raw(int(s["marking_type_word"]).to_bytes(2, "big")).u8(s["marking_type_ex"])
    if s.get("assign_extended", True):
        a.raw(check_part(dev, s).bytes())
    return a


def add_notification(dev, data, number=None, cut=0):
    """A notification waits; the next one is numbered after it. With cut, its 0xFF72 blocks
    announce their whole length but carry that many bytes fewer."""
    fs = dev.fs
    number = fs.next_notification if number is None else number
    fs.notifications.append({"number": number, "data": bytes(data), "when": dev.now(), "read": 0, "cut": cut})
    fs.next_notification = number + 1


def notify_sale(dev, document_number, marked_items):
    """A receipt with marked goods makes one notification for the marking server."""
    if not marked_items:
        return
    body = document_number.to_bytes(4, "little") + b"".join(
        len(i["mark"]).to_bytes(1, "little") + i["mark"] for i in marked_items)
    add_notification(dev, body)


@command(0xFF68)
def notification_exchange_state(dev, req, ctx):
    waiting = dev.fs.notifications
    a = Answer().u8(1 if waiting else 0).u16(len(waiting))
    if waiting:
        a.u32(waiting[0]["number"]).raw(fs_datetime(waiting[0]["when"]))
    else:
        a.u32(0).raw(bytes(5))
    return a.u8(90)


@command(0xFF70)
def marking_state(dev, req, ctx):
    m = dev.fs.marking
    status = 1 if "checked" in m else 0
    return (Answer().u8(status).u8(1 if dev.fs.notifications else 0).u8(0).u8(len(m.get("accepted", [])))
            .u8(len(m.get("bound", []))).u8(100).u16(len(dev.fs.notifications)))


def first_notification(dev):
    if not dev.fs.notifications:
        raise DeviceError(E_FS_NO_DATA)
    return dev.fs.notifications[0]


@command(0xFF71)
def begin_notifications(dev, req, ctx):
    n = first_notification(dev)
    n["read"] = 0
    dev.fs.marking["reading"] = True
    return Answer().u16(len(dev.fs.notifications)).u32(n["number"]).u16(len(n["data"]))


@command(0xFF72)
def notification_block(dev, req, ctx):
    if not dev.fs.marking.get("reading"):
        raise DeviceError(E_FS_STATE)
    n = first_notification(dev)
    offset = n["read"]
    if offset >= len(n["data"]):
        raise DeviceError(E_FS_NO_DATA)
    block = n["data"][offset:offset + int(dev.profile.get("notification_block", NOTIFICATION_BLOCK))]
    n["read"] = offset + len(block)
    sent = block[:max(0, len(block) - n["cut"])]
    return Answer().u32(n["number"]).u16(len(n["data"])).u16(offset).u16(len(block)).raw(sent)


@command(0xFF73)
def confirm_notification(dev, req, ctx):
    number = req.u32()
    checksum = req.u16()
    n = first_notification(dev)
    if number != n["number"] or checksum != crc16(n["data"]):
        raise DeviceError(E_FS_PARAM)
    dev.fs.notifications.pop(0)
    dev.fs.marking["reading"] = False
    dev.fs.marking.setdefault("confirmed", []).append(number)
    return b""


# The marking server's result as control "marking" names it with "server": the
# code valid on both sides, found invalid by the server, or no answer from it.
SERVER_RESULTS = {
    "accepted": {"local_result": 0x0F, "server_parts": 3, "server_error": 0, "server_status": 0x0F},
    "declined": {"local_result": 0x07, "server_parts": 3, "server_error": 0, "server_status": 0x07},
    "no_answer": {"local_result": 0x03, "server_parts": 0},
}


@control("marking")
def set_marking(dev, req):
    if "server" in req and req["server"] not in SERVER_RESULTS:
        raise ValueError("server: one of " + ", ".join(SERVER_RESULTS))
    s = dict(SERVER_RESULTS.get(req.get("server"), {}))
    s.update({k: v for k, v in req.items() if k not in ("cmd", "server")})
    dev.fs.marking.setdefault("settings", {}).update(s)
    return {"settings": settings(dev)}


@control("notification")
def queue_notification(dev, req):
    number = int(req["number"]) if "number" in req else None
    add_notification(dev, bytes.fromhex(req["data"]), number, int(req.get("cut", 0)))
    return {"waiting": len(dev.fs.notifications)}
