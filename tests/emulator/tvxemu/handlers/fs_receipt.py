"""The receipt of the fiscal storage: item lines 0xFF46 with their ten fields,
the item's own TLVs (0xFF4D), and the extended close 0xFF45 with sixteen
payment sums, rounding, six tax sums, the tax system and a text. Each item
keeps what the host sent; the closed receipt becomes a fiscal document whose
TLV body the document-reading commands return. Control command "fs_receipt"
shows the open receipt's items (and the item TLVs held for the next item) and
the receipts closed so far."""

from ..errors import (DeviceError, E_FS_STATE, E_BAD_PARAMS, E_RECEIPT_TYPE, E_RECEIPT_CLOSED,
                      E_PAYMENTS_SHORT, E_CASHLESS_TOO_BIG)
from ..fsstate import (tlv, vln, split_tlv, TAG_ITEM, TAG_ITEM_NAME, TAG_PRICE, TAG_QUANTITY, TAG_SUM,
                       TAG_PAYMENT_TYPE, TAG_PAYMENT_ITEM, TAG_OPERATION, TAG_TOTAL, TAG_CASH, TAG_ELECTRONIC,
                       TAG_MARK)
from ..profile import BIT_VORTILL
from ..wire import Answer
from . import command, control
from .fs_documents import UNSET_SUM, OPERATION_RECEIPT_TYPES, RECEIPT_OPERATION_TYPES, fs_text, fs_items

# The tax byte of 0xFF46 holds the bit of one rate (1, 2, 4 ... 32 for rates 1 to 6) or 0.
TAX_BITS = {0: 0, 1: 1, 2: 2, 4: 3, 8: 4, 16: 5, 32: 6}
TAG_TAX_SYSTEM = 1055
TAG_TAX_RATE = 1199
TAG_ITEM_TAX = 1200
TAG_TAX_SUMS = (1102, 1103, 1104, 1105, 1106, 1107)  # tax sums 1 to 6 of the receipt
PAYMENT_KINDS = 16


def tags_before_item(dev):
    """Capability bit 23: the item's own TLVs come before its 0xFF46 and belong to the next item."""
    return bool(dev.profile["params"]["flags"] & (1 << BIT_VORTILL))


def held_tags(dev):
    return dev.extra.setdefault("fs_item_tags", [])


def add_item_tlv(dev, data):
    """0xFF4D: TLV blocks for the item; malformed TLV is 9. Before the item (bit 23)
    they wait for the next 0xFF46, else they go into the last item (2 without one)."""
    from ..errors import E_FS_PARAM

    blocks = split_tlv(data)
    if not blocks:
        raise DeviceError(E_FS_PARAM)
    if dev.fs.begun is not None:
        raise DeviceError(E_FS_STATE)
    if tags_before_item(dev):
        held_tags(dev).extend(blocks)
        return
    items = fs_items(dev)
    if not items:
        raise DeviceError(E_FS_STATE)
    items[-1]["tlv"] += b"".join(blocks)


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
    if operation_type not in OPERATION_RECEIPT_TYPES or len(name) > 128 or department > 16 or tax not in TAX_BITS:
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
    if not hasattr(r, "fs_items"):
        r.fs_items = []
    sum_sent = total
    if total == UNSET_SUM:
        total = (quantity * price + 500000) // 1000000
    r.departments[department or 1] = r.departments.get(department or 1, 0) + total
    tags = held_tags(dev)
    item = {"operation_type": operation_type, "quantity": quantity, "price": price, "sum": total,
            "sum_sent": sum_sent, "tax_sum": None if tax_sum == UNSET_SUM else tax_sum, "tax": tax,
            "department": department, "payment_type": payment_type, "payment_item": payment_item,
            "name": fs_text(name), "name_sent": bytes(name), "tlv": b"".join(tags)}
    tags.clear()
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
             tlv(TAG_PAYMENT_ITEM, bytes([item["payment_item"]])))
    if item["tax"]:
        inner += tlv(TAG_TAX_RATE, bytes([TAX_BITS[item["tax"]]]))
    if item["tax_sum"] is not None:
        inner += tlv(TAG_ITEM_TAX, vln(item["tax_sum"]))
    inner += item["tlv"]
    if item.get("mark"):
        inner += tlv(TAG_MARK, item["mark"])
    return tlv(TAG_ITEM, inner)


@command(0xFF45)
def close_receipt_v2(dev, req, ctx):
    payments = [req.u40() for _ in range(PAYMENT_KINDS)]
    rounding = req.u8()
    tax_sums = [req.u40() for _ in range(6)]
    tax_system = req.u8()
    text = req.rest()
    if len(text) > 64:
        raise DeviceError(E_BAD_PARAMS)
    r = dev.receipt
    items = fs_items(dev)
    if items is None:
        raise DeviceError(E_RECEIPT_CLOSED)
    subtotal = r.subtotal()
    paid = sum(payments)
    # The rounding byte is how many kopecks the payments may fall short of the total; what they
    # do fall short (at most that) comes off the total.
    if paid + rounding < subtotal:
        raise DeviceError(E_PAYMENTS_SHORT)
    rounded = max(0, subtotal - paid)
    total = subtotal - rounded
    if paid - payments[0] > total:
        raise DeviceError(E_CASHLESS_TOO_BIG)
    change = paid - total
    operation_type = RECEIPT_OPERATION_TYPES[r.type]
    body = tlv(TAG_OPERATION, bytes([operation_type])) + tlv(TAG_TOTAL, vln(total))
    body += b"".join(item_tlv(i) for i in items)
    body += tlv(TAG_CASH, vln(payments[0] - change)) + tlv(TAG_ELECTRONIC, vln(paid - payments[0]))
    body += b"".join(tlv(tag, vln(v)) for tag, v in zip(TAG_TAX_SUMS, tax_sums) if v)
    if tax_system:
        body += tlv(TAG_TAX_SYSTEM, bytes([tax_system]))
    dev.add_cash(241, (payments[0] - change) if r.type in (0, 3) else -(payments[0] - change))
    dev.session_receipts += 1
    dev.next_document()
    number = dev.fs.fiscal_document("receipt", body, operation_type=operation_type, sum=total)
    from .marking import notify_sale

    notify_sale(dev, number, [i for i in items if i.get("mark")])
    dev.last_document = {"kind": "receipt", "number": number, "receipt": r.snapshot(), "payments": payments,
                         "change": change, "total": total}
    dev.receipts_closed.append(dev.last_document)
    dev.extra.setdefault("fs_receipts", []).append({
        "number": number, "operation_type": operation_type, "items": [item_json(i) for i in items],
        "payments": payments, "rounding": rounding, "rounded": rounded, "subtotal": subtotal, "total": total, "tax_sums": tax_sums,
        "tax_system": tax_system, "text": bytes(text).hex().upper(), "change": change,
        "fiscal_sign": dev.fs.document(number).fiscal_sign})
    dev.receipt = None
    dev.record_print(0xFF45, text=bytes(text).decode("cp1251", errors="replace"), total=total, change=change)
    doc = dev.fs.document(number)
    return Answer().u(change, 5).u32(number).u32(doc.fiscal_sign)


def item_json(item):
    return {"operation_type": item["operation_type"], "quantity": item["quantity"], "price": item["price"],
            "sum": item["sum"], "sum_sent": item["sum_sent"], "tax_sum": item["tax_sum"], "tax": item["tax"],
            "department": item["department"], "payment_type": item["payment_type"],
            "payment_item": item["payment_item"], "name": item["name_sent"].decode("cp1251", errors="replace"),
            "name_hex": item["name_sent"].hex().upper(),
            "tags": [{"tag": int.from_bytes(b[:2], "little"), "value": b[4:].hex().upper()}
                     for b in split_tlv(item["tlv"]) or []],
            "mark": item["mark"].hex().upper() if item.get("mark") else None}


@control("fs_receipt")
def fs_receipt_state(dev, req):
    items = fs_items(dev)
    return {"open": items is not None, "items": [item_json(i) for i in items or []],
            "held_tags": [b.hex().upper() for b in held_tags(dev)],
            "closed": list(dev.extra.get("fs_receipts", []))}
