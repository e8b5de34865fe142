"""Fiscal-storage documents: the registration reports 0xFF05/0xFF06/0xFF34, the
resets 0xFF07/0xFF08, corrections 0xFF35/0xFF36/0xFF4A, the report on the state
of settlements 0xFF37/0xFF38, the closing of the fiscal mode 0xFF3D/0xFF3E, the
session halves 0xFF41/0xFF42, the receipt lines 0xFF46 and close 0xFF45, TLV
structures 0xFF0C/0xFF4D/0xFF64, and reading documents back: 0xFF0A, 0xFF0E,
0xFF3A/0xFF3B and 0xFF3C."""

from ..errors import (DeviceError, E_FS_STATE, E_FS_PARAM, E_BAD_PARAMS, E_RECEIPT_TYPE, E_RECEIPT_CLOSED,
                      E_PAYMENTS_SHORT, E_CASHLESS_TOO_BIG, E_FS_NO_DATA)
from ..fsstate import (tlv, vln, split_tlv, TAG_ITEM, TAG_ITEM_NAME, TAG_PRICE, TAG_QUANTITY, TAG_SUM,
                       TAG_PAYMENT_TYPE, TAG_PAYMENT_ITEM, TAG_OPERATION, TAG_TOTAL, TAG_CASH, TAG_ELECTRONIC,
                       TAG_INN, TAG_RNM, TAG_TAX_SYSTEMS, TAG_MARK)
from ..wire import Answer
from . import command
from .fs import fs_datetime

UNSET_SUM = 0xFFFFFFFFFF
# Operation types of 0xFF46 (sale, sale return, purchase, purchase return) and
# the receipt types of the classic receipt they open.
OPERATION_RECEIPT_TYPES = {1: 0, 2: 2, 3: 1, 4: 3}
RECEIPT_OPERATION_TYPES = {v: k for k, v in OPERATION_RECEIPT_TYPES.items()}
REPORT_KINDS = {0: "registration", 1: "registration", 2: "registration_change"}


def fs_text(raw):
    """A Windows-1251 request text, stored the way the fiscal storage keeps strings (CP866)."""
    return bytes(raw).decode("cp1251", errors="replace").encode("cp866", errors="replace")


def no_document_begun(dev):
    if dev.fs.begun is not None or dev.receipt is not None:
        raise DeviceError(E_FS_STATE)


def begin(dev, kind, current):
    no_document_begun(dev)
    dev.fs.begun = kind
    dev.fs.current_document = current
    dev.fs.pending_tlv = []


def need_begun(dev, *kinds):
    if dev.fs.begun not in kinds:
        raise DeviceError(E_FS_STATE)
    kind = dev.fs.begun
    dev.fs.begun = None
    dev.fs.current_document = 0
    return kind


def number_and_sign(dev, number):
    doc = dev.fs.document(number)
    return Answer().u32(number).u32(doc.fiscal_sign)


# --- registration -------------------------------------------------------------------

@command(0xFF05)
def start_registration_report(dev, req, ctx):
    report_type = req.u8()
    if report_type not in REPORT_KINDS:
        raise DeviceError(E_FS_PARAM)
    begin(dev, REPORT_KINDS[report_type], 0x01 if report_type < 2 else 0x02)
    return b""


def registration_fields(req):
    inn = req.take(12).decode("cp1251", errors="replace").strip()
    rnm = req.take(20).decode("cp1251", errors="replace").strip()
    return inn, rnm, req.u8(), req.u8()


def make_registration(dev, kind, inn, rnm, tax_systems, work_mode, reason=None):
    p = dev.profile["fs"]
    if dev.fs.registrations_left == 0:
        raise DeviceError(E_FS_STATE)
    fields = {"inn": inn, "rnm": rnm, "tax_systems": tax_systems, "work_mode": work_mode, "reason_code": reason,
              "work_mode_ex": p["work_mode_ex"], "ofd_inn": p["ofd_inn"], "extended": False}
    body = (tlv(TAG_INN, inn.ljust(12).encode("cp866")) + tlv(TAG_RNM, rnm.ljust(20).encode("cp866")) +
            tlv(TAG_TAX_SYSTEMS, bytes([tax_systems])))
    number = dev.fs.fiscal_document(kind, body, **fields)
    dev.fs.registrations_made += 1
    dev.fs.registrations_left -= 1
    return number_and_sign(dev, number)


@command(0xFF06)
def registration_report(dev, req, ctx):
    fields = registration_fields(req)
    kind = need_begun(dev, "registration", "registration_change")
    return make_registration(dev, kind, *fields)


@command(0xFF34)
def re_registration_report(dev, req, ctx):
    fields = registration_fields(req)
    reason = req.u8()
    need_begun(dev, "registration", "registration_change")
    return make_registration(dev, "registration_change", *fields, reason=reason)


# --- resets -------------------------------------------------------------------------

@command(0xFF07)
def reset_fs(dev, req, ctx):
    req.u8()
    dev.fs.begun = None
    dev.fs.current_document = 0
    dev.fs.pending_tlv = []
    dev.fs.received = []
    return b""


@command(0xFF08)
def cancel_document(dev, req, ctx):
    if dev.fs.begun is None and dev.receipt is None:
        raise DeviceError(E_FS_STATE)
    dev.fs.begun = None
    dev.fs.current_document = 0
    dev.fs.pending_tlv = []
    dev.fs.received = []
    dev.receipt = None
    return b""


# --- corrections, settlements, fiscal-mode closing, session halves ----------------------

@command(0xFF35)
def begin_correction(dev, req, ctx):
    begin(dev, "correction", 0x03)
    return b""


def correction(dev, operation_type, total):
    need_begun(dev, "correction")
    dev.session_receipts += 1
    body = tlv(TAG_OPERATION, bytes([operation_type])) + tlv(TAG_TOTAL, vln(total))
    number = dev.fs.fiscal_document("correction", body, operation_type=operation_type, sum=total)
    return Answer().u16(dev.session_receipts).raw(number_and_sign(dev, number).bytes())


@command(0xFF36)
def correction_receipt(dev, req, ctx):
    total = req.u40()
    receipt_type = req.u8()
    if receipt_type not in (1, 3):
        raise DeviceError(E_FS_PARAM)
    return correction(dev, receipt_type, total)


@command(0xFF4A)
def correction_receipt_v2(dev, req, ctx):
    correction_type = req.u8()
    sign = req.u8()
    sums = [req.u40() for _ in range(12)]
    req.u8()  # tax system
    if correction_type > 1 or sign not in (1, 3):
        raise DeviceError(E_FS_PARAM)
    return correction(dev, sign, sums[0])


@command(0xFF37)
def begin_settlements_report(dev, req, ctx):
    begin(dev, "settlements", 0x04)
    return b""


@command(0xFF38)
def settlements_report(dev, req, ctx):
    need_begun(dev, "settlements")
    unsent = list(dev.fs.unsent)
    first = unsent[0][1] if unsent else None
    fields = {"count": len(unsent), "first": first}
    number = dev.fs.fiscal_document("settlements", **fields)
    a = number_and_sign(dev, number).u32(len(unsent))
    return a.raw(fs_datetime(first)[:3] if first else bytes(3))


@command(0xFF3D)
def begin_fiscal_close(dev, req, ctx):
    begin(dev, "fiscal_close", 0x05)
    return b""


@command(0xFF3E)
def fiscal_close(dev, req, ctx):
    need_begun(dev, "fiscal_close")
    p = dev.profile["fs"]
    number = dev.fs.fiscal_document("fiscal_close", inn=p["inn"], rnm=p["rnm"])
    dev.fs.life_phase = 7
    return Answer().u8(ctx["operator"]).raw(number_and_sign(dev, number).bytes())


@command(0xFF41)
def begin_session_opening(dev, req, ctx):
    if dev.session_open:
        raise DeviceError(E_FS_STATE)
    begin(dev, "session_open", 0x06)
    return b""


@command(0xFF42)
def begin_session_closing(dev, req, ctx):
    if not dev.session_open:
        raise DeviceError(E_FS_STATE)
    begin(dev, "session_close", 0x07)
    return b""


# --- TLV structures ------------------------------------------------------------------------

def take_tlv(dev, data):
    blocks = split_tlv(data)
    if not blocks:
        raise DeviceError(E_FS_PARAM)
    if dev.fs.begun is None and dev.receipt is None:
        raise DeviceError(E_FS_STATE)
    return blocks


@command(0xFF0C)
def write_tlv(dev, req, ctx):
    data = req.rest()
    dev.fs.pending_tlv += take_tlv(dev, data)
    dev.fs.received_tlv("FF0C", None, data)
    return b""


@command(0xFF4D)
def write_operation_tlv(dev, req, ctx):
    data = req.rest()
    blocks = take_tlv(dev, data)
    items = fs_items(dev)
    if not items:
        raise DeviceError(E_FS_STATE)
    items[-1]["tlv"] += b"".join(blocks)
    items[-1].setdefault("received", []).append(bytes(data))
    dev.fs.received_tlv("FF4D", len(items) - 1, data)
    return b""


@command(0xFF64)
def write_tlv_from_buffer(dev, req, ctx):
    uploads = dev.extra.get("upload", {}).get(dev.extra.get("upload_last"), {})
    data = b"".join(uploads[n] for n in sorted(uploads))
    dev.fs.pending_tlv += take_tlv(dev, data)
    dev.fs.received_tlv("FF64", None, data)
    dev.extra.get("upload", {}).pop(dev.extra.get("upload_last"), None)
    return b""


# --- the receipt of the fiscal storage --------------------------------------------------------

def fs_items(dev):
    r = dev.receipt
    return getattr(r, "fs_items", None) if r is not None else None


@command(0xFF46)
def operation_v2(dev, req, ctx):
    operation_type = req.u8()
    quantity = req.u(6)  # millionths
    price = req.u40()
    total = req.u40()
    tax_sum = req.u40()
    tax = req.u8()
    department = req.u8()
    payment_type = req.u8()
    payment_item = req.u8()
    name = req.rest()
    if operation_type not in OPERATION_RECEIPT_TYPES or len(name) > 128 or department > 16:
        raise DeviceError(E_BAD_PARAMS)
    if dev.fs.begun is not None:
        raise DeviceError(E_FS_STATE)
    rtype = OPERATION_RECEIPT_TYPES[operation_type]
    from .receipt import open_receipt

    r = dev.receipt
    if r is not None and r.type != rtype:
        raise DeviceError(E_RECEIPT_TYPE)
    if r is None:
        r = open_receipt(dev, rtype, ctx)
        r.fs_items = []
        dev.fs.pending_tlv = []
        dev.fs.received = []
    if not hasattr(r, "fs_items"):
        r.fs_items = []
    if total == UNSET_SUM:
        total = (quantity * price + 500000) // 1000000
    r.departments[department or 1] = r.departments.get(department or 1, 0) + total
    item = {"quantity": quantity, "price": price, "sum": total, "tax": tax, "tax_sum": tax_sum,
            "department": department, "payment_type": payment_type, "payment_item": payment_item,
            "name": fs_text(name), "tlv": b""}
    r.fs_items.append(item)
    r.lines.append({"code": 0xFF46, "quantity": quantity, "price": price, "department": department,
                    "text": bytes(name).decode("cp1251", errors="replace"), "sum": total})
    r.operation_count += 1
    dev.record_print(0xFF46, text=item["name"].decode("cp866"), quantity=quantity, price=price)
    return b""


def item_tlv(item):
    millionths = item["quantity"]
    # Quantity as a floating-point number: the decimal places, then the digits.
    if millionths % 1000000:
        quantity = bytes([6]) + vln(millionths)
    else:
        quantity = bytes([0]) + vln(millionths // 1000000)
    inner = (tlv(TAG_ITEM_NAME, item["name"]) + tlv(TAG_PRICE, vln(item["price"])) + tlv(TAG_QUANTITY, quantity) +
             tlv(TAG_SUM, vln(item["sum"])) + tlv(TAG_PAYMENT_TYPE, bytes([item["payment_type"]])) +
             tlv(TAG_PAYMENT_ITEM, bytes([item["payment_item"]])) + item["tlv"])
    if item.get("mark"):
        inner += tlv(TAG_MARK, item["mark"])
    return tlv(TAG_ITEM, inner)


@command(0xFF45)
def close_receipt_v2(dev, req, ctx):
    payments = [req.u40() for _ in range(16)]
    req.u8()  # rounding
    [req.u40() for _ in range(6)]  # tax sums
    req.u8()  # tax system
    text = req.rest()
    if len(text) > 64:
        raise DeviceError(E_BAD_PARAMS)
    r = dev.receipt
    items = fs_items(dev)
    if items is None:
        raise DeviceError(E_RECEIPT_CLOSED)
    total = r.subtotal()
    paid = sum(payments)
    if paid < total:
        raise DeviceError(E_PAYMENTS_SHORT)
    if paid - payments[0] > total:
        raise DeviceError(E_CASHLESS_TOO_BIG)
    change = paid - total
    operation_type = RECEIPT_OPERATION_TYPES[r.type]
    body = tlv(TAG_OPERATION, bytes([operation_type])) + tlv(TAG_TOTAL, vln(total))
    body += b"".join(item_tlv(i) for i in items)
    body += tlv(TAG_CASH, vln(payments[0] - change)) + tlv(TAG_ELECTRONIC, vln(paid - payments[0]))
    dev.add_cash(241, (payments[0] - change) if r.type in (0, 3) else -(payments[0] - change))
    dev.session_receipts += 1
    dev.next_document()
    kind = "correction" if getattr(r, "correction", False) else "receipt"
    number = dev.fs.fiscal_document(kind, body, operation_type=operation_type, sum=total)
    from .marking import notify_sale

    notify_sale(dev, number, [i for i in items if i.get("mark")])
    dev.last_document = {"kind": "receipt", "number": number, "receipt": r.snapshot(), "payments": payments,
                         "change": change, "total": total}
    dev.receipts_closed.append(dev.last_document)
    dev.receipt = None
    dev.record_print(0xFF45, text=bytes(text).decode("cp1251", errors="replace"), total=total, change=change)
    return Answer().u(change, 5).raw(number_and_sign(dev, number).bytes())


# --- reading documents back -----------------------------------------------------------------

def need_document(dev, number):
    doc = dev.fs.document(number)
    if doc is None:
        raise DeviceError(E_FS_NO_DATA)
    return doc


def fixed(text, width):
    raw = text.encode("cp1251", errors="replace") if isinstance(text, str) else bytes(text)
    return raw[:width].ljust(width, b" ")


@command(0xFF0A)
def find_document(dev, req, ctx):
    doc = need_document(dev, req.u32())
    f = doc.fields
    a = Answer().u8(doc.type).u8(1 if doc.ticket else 0).raw(fs_datetime(doc.when)).u32(doc.number)
    a.u32(doc.fiscal_sign)
    if doc.type in (1, 11):
        a.raw(fixed(f["inn"], 12)).raw(fixed(f["rnm"], 20)).u8(f["tax_systems"]).u8(f["work_mode"])
        if doc.type == 1 and f.get("extended"):
            a.u8(f["work_mode_ex"]).raw(fixed(f["ofd_inn"], 12))
        elif doc.type == 11 and f.get("extended"):
            a.u8(f["work_mode_ex"]).raw(fixed(f["ofd_inn"], 12)).u32(f.get("reason_code_ex") or 0)
        elif doc.type == 11:
            a.u8(f.get("reason_code") or 0)
    elif doc.type in (2, 5):
        a.u16(f.get("session_number", 0))
    elif doc.type in (3, 4, 31):
        a.u8(f.get("operation_type", 1)).u(f.get("sum", 0), 5)
    elif doc.type == 6:
        a.raw(fixed(f["inn"], 12)).raw(fixed(f["rnm"], 20))
    elif doc.type == 21:
        a.u32(f["count"])
        a.raw(fs_datetime(f["first"])[:3] if f["first"] else bytes(3))
        if f.get("with_time", True):
            a.raw(fs_datetime(f["first"])[3:] if f["first"] else bytes(2))
    return a.raw(bytes(f.get("tail", b"")))  # control fs_add_document: bytes beyond the layout


# The largest portion one 0xFF3B answer carries; a longer top-level block goes in pieces.
CHUNK_LIMIT = 240


class TlvCursor:
    """The document the storage is giving out: its portions (top-level TLV blocks)
    and how far the host has read them."""

    def __init__(self, dev, doc, skip_first=False):
        self.doc = doc
        self.chunks = []
        limit = int(dev.profile["fs"].get("tlv_chunk", CHUNK_LIMIT))
        for block in split_tlv(doc.tlv) or []:
            self.chunks += [block[i:i + limit] for i in range(0, len(block), limit)]
        self.index = 1 if skip_first else 0
        self.given = sum(len(c) for c in self.chunks[:self.index])
        self.cut = dev.fs.truncated.get(doc.number)

    def remaining(self):
        return self.index < len(self.chunks)


@command(0xFF3A)
def request_document_tlv(dev, req, ctx):
    doc = need_document(dev, req.u32())
    dev.fs.tlv_cursor = TlvCursor(dev, doc)
    return Answer().u16(doc.type).u16(len(doc.tlv))


@command(0xFF3B)
def read_document_tlv(dev, req, ctx):
    cursor = dev.fs.tlv_cursor
    if cursor is None:
        raise DeviceError(E_FS_STATE)
    if cursor.cut is not None and cursor.given >= cursor.cut[0] and cursor.remaining():
        # control fs_truncate: the document's portions end before its stated length
        dev.fs.tlv_cursor = None
        if cursor.cut[1] == "empty":
            return b""
        raise DeviceError(int(cursor.cut[1]))
    if not cursor.remaining():
        dev.fs.tlv_cursor = None
        raise DeviceError(E_FS_NO_DATA)
    chunk = cursor.chunks[cursor.index]
    cursor.index += 1
    cursor.given += len(chunk)
    return chunk


# Tag of 0xFF0E that asks for the whole registration document: its first portion comes
# in the answer, the rest through 0xFF3B while the device is in the data-output mode.
WHOLE_DOCUMENT_TAG = 0xFFFF


@command(0xFF0E)
def registration_tag(dev, req, ctx):
    registration = req.u8()
    tag = req.u16()
    registrations = [d for d in dev.fs.documents if d.type in (1, 11)]
    if registration < 1 or registration > len(registrations):
        raise DeviceError(E_FS_PARAM)
    doc = registrations[registration - 1]
    if tag == WHOLE_DOCUMENT_TAG:
        cursor = TlvCursor(dev, doc, skip_first=True)
        dev.fs.tlv_cursor = cursor
        return cursor.chunks[0] if cursor.chunks else b""
    for block in split_tlv(doc.tlv):
        if int.from_bytes(block[:2], "little") == tag:
            return block
    raise DeviceError(E_FS_NO_DATA)


@command(0xFF3C)
def ticket(dev, req, ctx):
    doc = need_document(dev, req.u32())
    if doc.ticket is None:
        raise DeviceError(E_FS_NO_DATA)
    when, sign = doc.ticket
    return Answer().raw(fs_datetime(when)).raw(sign).u32(doc.number)
