"""Receipts and money: 0x28, 0x50, 0x51, 0x80-0x8E.

Register numbers (j = 0 sale, 1 buy, 2 sale return, 3 buy return; d = department
1..16; X = tax 0..3):
  receipt: 4(d-1)+j departments, 64+j discounts, 68+j charges, 72+j cash payments,
           76+4(t-2)+j payment types 2..4, 88+4X+j tax turnover, 104+4X+j tax sums,
           4096+4(t-5)+j payment types 5..16
  day:     121+4(d-1)+j, 185+j, 189+j, 193+j, 197+4(t-2)+j, 209+4X+j, 225+4X+j,
           4144+4(t-5)+j; 241 cash in the drawer, 242 cash in, 243 cash out,
           120 cash at the last receipt's close
Operation registers: 4(d-1)+j receipt lines, 72+4(d-1)+j daily lines, 64+j / 68+j
discount / charge counts, 136+j / 140+j daily, 144+j daily receipts, 148+j receipt
numbers, 152 document number, 153/154 daily cash in/out, 155/156 cash in/out
numbers, 157 cancelled receipts, 179+j cancelled by type.
"""

from ..errors import (DeviceError, E_BAD_PARAMS, E_DEPARTMENT_RANGE, E_RECEIPT_TYPE, E_RECEIPT_OPEN,
                      E_RECEIPT_CLOSED, E_STORNO_TOO_BIG, E_DISCOUNT_TOO_BIG, E_PAYMENTS_SHORT,
                      E_CASHLESS_TOO_BIG, E_NO_CASH, E_NEGATIVE_TOTAL, E_NO_DOCUMENT, E_FS_STATE,
                      E_FS_SESSION_OVER)
from ..wire import Answer
from . import command

SALE, BUY, SALE_RETURN, BUY_RETURN = 0, 1, 2, 3
LINE_TYPES = {0x80: SALE, 0x81: BUY, 0x82: SALE_RETURN, 0x83: BUY_RETURN}
# Money flows into the drawer for these receipt types, out of it for the others.
CASH_IN_TYPES = (SALE, BUY_RETURN)

RECEIPT_OPERATION_REGISTERS = range(0, 72)


def day_register(n):
    """The day register a receipt register adds up into."""
    if 0 <= n < 120:
        return n + 121
    if 4096 <= n < 4144:
        return n + 48
    return None


def is_receipt_register(n):
    return 0 <= n < 120 or 4096 <= n < 4144


def clear_receipt_registers(dev):
    for reg in [r for r in dev.cash if is_receipt_register(r)]:
        del dev.cash[reg]
    for reg in RECEIPT_OPERATION_REGISTERS:
        dev.ops.pop(reg, None)


class Receipt:
    """An open receipt. Its registers are the device's receipt registers."""

    def __init__(self, dev, rtype, operator):
        self.dev = dev
        self.type = rtype
        self.operator = operator
        self.departments = {}
        self.taxes = {}  # tax 1..4 -> (turnover, tax sum)
        self.discounts = 0
        self.charges = 0
        self.lines = []
        self.operation_count = 0

    def add(self, reg, value):
        self.dev.add_cash(reg, value)

    def add_op(self, reg, value=1):
        self.dev.add_op(reg, value)

    def subtotal(self):
        return sum(self.departments.values()) - self.discounts + self.charges

    def snapshot(self):
        return {
            "type": self.type,
            "lines": self.lines,
            "departments": {str(k): v for k, v in self.departments.items()},
            "discounts": self.discounts,
            "charges": self.charges,
            "subtotal": self.subtotal(),
            "taxes": {str(k): list(v) for k, v in self.taxes.items()},
        }


def tax_rate(dev, tax):
    return dev.tables.value(6, tax, 1) or 0


def tax_of(dev, tax, amount):
    """Tax included in amount at the rate of tax group tax (hundredths of a percent)."""
    rate = tax_rate(dev, tax)
    return (amount * rate * 2 + (10000 + rate)) // ((10000 + rate) * 2)


def read_taxes(req):
    taxes = [req.u8() for _ in range(4)]
    for t in taxes:
        if t > 6:
            raise DeviceError(E_BAD_PARAMS)
    return taxes


AUTO_SESSION_CELL = (1, 1, 5)  # table 1, row 1, field 5: the device opens the session itself


def ensure_session(dev):
    """Receipts and cash operations need an open session that is not over 24
    hours; a closed one is opened when the device's own setting says so, else
    the fiscal storage refuses the document."""
    if dev.session_over():
        raise DeviceError(E_FS_SESSION_OVER)
    if not dev.session_open:
        if not dev.tables.value(*AUTO_SESSION_CELL):
            raise DeviceError(E_FS_STATE)
        from .reports import open_session

        open_session(dev)


def open_receipt(dev, rtype, ctx):
    if dev.nonfiscal:
        raise DeviceError(E_RECEIPT_OPEN)
    ensure_session(dev)
    clear_receipt_registers(dev)
    dev.receipt = Receipt(dev, rtype, ctx["operator"])
    return dev.receipt


def rounded_sum(quantity, price):
    return (quantity * price + 500) // 1000


def read_line(req):
    """Quantity, price, department, taxes and text of a line or storno request."""
    quantity = req.u40()
    price = req.u40()
    department = req.u8()
    taxes = read_taxes(req)
    text = req.text()
    if department > 16:
        raise DeviceError(E_DEPARTMENT_RANGE)
    return quantity, price, department or 1, taxes, text


def book_line(dev, req, ctx, r, fields, sign):
    """Adds (sign 1) or takes back (sign -1) a line in the receipt's registers."""
    quantity, price, department, taxes, text = fields
    amount = rounded_sum(quantity, price)
    j = r.type
    r.departments[department] = r.departments.get(department, 0) + sign * amount
    r.add(4 * (department - 1) + j, sign * amount)
    if sign > 0:
        r.add_op(4 * (department - 1) + j)
    for t in sorted(set(t for t in taxes if 1 <= t <= 4)):
        turnover, tax = r.taxes.get(t, (0, 0))
        part = tax_of(dev, t, amount)
        r.taxes[t] = (turnover + sign * amount, tax + sign * part)
        r.add(88 + 4 * (t - 1) + j, sign * amount)
        r.add(104 + 4 * (t - 1) + j, sign * part)
    r.lines.append({"code": req.code, "quantity": quantity, "price": price, "department": department,
                    "taxes": taxes, "text": text, "sum": sign * amount})
    r.operation_count += 1
    dev.record_print(req.code, text=text, quantity=quantity, price=price, department=department)
    return Answer().u8(ctx["operator"])


@command(0x80)
@command(0x81)
@command(0x82)
@command(0x83)
def line(dev, req, ctx):
    rtype = LINE_TYPES[req.code]
    fields = read_line(req)
    r = dev.receipt
    if r is not None and r.type != rtype:
        raise DeviceError(E_RECEIPT_TYPE)
    if r is None:
        r = open_receipt(dev, rtype, ctx)
    return book_line(dev, req, ctx, r, fields, 1)


def need_receipt(dev):
    if dev.receipt is None:
        raise DeviceError(E_RECEIPT_CLOSED)
    return dev.receipt


@command(0x84)
def storno(dev, req, ctx):
    fields = read_line(req)
    r = need_receipt(dev)
    quantity, price, department = fields[:3]
    if r.departments.get(department, 0) < rounded_sum(quantity, price):
        raise DeviceError(E_STORNO_TOO_BIG)
    return book_line(dev, req, ctx, r, fields, -1)


def adjustment(dev, req, ctx, discount, cancel):
    amount = req.u40()
    taxes = read_taxes(req)
    text = req.text()
    r = need_receipt(dev)
    j = r.type
    if discount:
        if not cancel and amount > r.subtotal():
            raise DeviceError(E_DISCOUNT_TOO_BIG)
        if cancel and amount > r.discounts:
            raise DeviceError(E_BAD_PARAMS)
        r.discounts += -amount if cancel else amount
        r.add(64 + j, -amount if cancel else amount)
        if not cancel:
            r.add_op(64 + j)
    else:
        if cancel and amount > r.charges:
            raise DeviceError(E_BAD_PARAMS)
        r.charges += -amount if cancel else amount
        r.add(68 + j, -amount if cancel else amount)
        if not cancel:
            r.add_op(68 + j)
    r.lines.append({"code": req.code, "sum": amount, "taxes": taxes, "text": text})
    r.operation_count += 1
    dev.record_print(req.code, text=text, sum=amount)
    return Answer().u8(ctx["operator"])


# code: (discount, cancel)
ADJUSTMENTS = {0x86: (True, False), 0x87: (False, False), 0x8A: (True, True), 0x8B: (False, True)}


@command(0x86)
@command(0x87)
@command(0x8A)
@command(0x8B)
def adjust(dev, req, ctx):
    is_discount, cancel = ADJUSTMENTS[req.code]
    return adjustment(dev, req, ctx, discount=is_discount, cancel=cancel)


@command(0x89)
def subtotal(dev, req, ctx):
    r = need_receipt(dev)
    return Answer().u8(ctx["operator"]).u(r.subtotal(), 5)


def payment_register(t, j):
    """Receipt register of payment type t (1 cash, 2..16)."""
    if t == 1:
        return 72 + j
    if t <= 4:
        return 76 + 4 * (t - 2) + j
    return 4096 + 4 * (t - 5) + j


def close(dev, req, ctx, payment_count):
    payments = [req.u40() for _ in range(payment_count)]
    percent = req.u16()
    taxes = read_taxes(req)
    text = req.text()
    if percent > 9999:
        raise DeviceError(E_BAD_PARAMS)
    r = need_receipt(dev)
    j = r.type
    total = r.subtotal()
    receipt_discount = (total * percent + 5000) // 10000
    total -= receipt_discount
    if total < 0:
        raise DeviceError(E_NEGATIVE_TOTAL)
    paid = sum(payments)
    if paid < total:
        raise DeviceError(E_PAYMENTS_SHORT)
    cashless = paid - payments[0]
    if cashless > total:
        raise DeviceError(E_CASHLESS_TOO_BIG)
    change = paid - total
    cash_net = payments[0] - change
    drawer = dev.cash.get(241, 0)
    if r.type not in CASH_IN_TYPES and drawer < cash_net:
        raise DeviceError(E_NO_CASH)
    if receipt_discount:
        r.discounts += receipt_discount
        r.add(64 + j, receipt_discount)
    for t, amount in enumerate(payments, start=1):
        if amount:
            r.add(payment_register(t, j), cash_net if t == 1 else amount)
    # The receipt's registers add up into the day's; the receipt's are kept until
    # the next receipt opens (they show the last receipt).
    for reg, value in list(dev.cash.items()):
        day = day_register(reg)
        if day is not None:
            dev.add_cash(day, value)
    for reg in RECEIPT_OPERATION_REGISTERS:
        value = dev.ops.get(reg, 0)
        if value and reg < 64:
            dev.add_op(72 + reg, value)
        elif value:
            dev.add_op(136 + reg - 64, value)
    dev.add_cash(241, cash_net if r.type in CASH_IN_TYPES else -cash_net)
    dev.cash[120] = dev.cash.get(241, 0)
    dev.add_op(144 + j)
    dev.add_op(148 + j)
    dev.session_receipts += 1
    number = dev.next_document()
    dev.fs.fiscal_document("correction" if getattr(r, "correction", False) else "receipt",
                           operation_type={0: 1, 1: 3, 2: 2, 3: 4}[j], sum=total)
    dev.last_document = {"kind": "receipt", "number": number, "receipt": r.snapshot(), "payments": payments,
                         "change": change, "total": total}
    dev.receipts_closed.append(dev.last_document)
    dev.receipt = None
    dev.record_print(req.code, text=text, payments=payments, total=total, change=change)
    return Answer().u8(ctx["operator"]).u(change, 5)


@command(0x85)
def close_receipt(dev, req, ctx):
    return close(dev, req, ctx, 4)


@command(0x8E)
def close_receipt_extended(dev, req, ctx):
    return close(dev, req, ctx, 16)


@command(0x88)
def cancel(dev, req, ctx):
    r = need_receipt(dev)
    dev.receipt = None
    dev.fs.pending_tlv = []  # tags sent for the receipt go with it
    dev.fs.received = []
    clear_receipt_registers(dev)
    dev.add_op(157)
    dev.add_op(179 + r.type)
    dev.next_document()
    dev.record_print(0x88)
    return Answer().u8(ctx["operator"])


@command(0x8D)
def open_check(dev, req, ctx):
    rtype = req.u8()
    # Bit 7 opens a correction receipt of that type; it closes into a correction document.
    correction = bool(rtype & 0x80)
    rtype &= 0x7F
    if rtype > 3:
        raise DeviceError(E_BAD_PARAMS)
    if dev.receipt is not None:
        raise DeviceError(E_RECEIPT_OPEN)
    open_receipt(dev, rtype, ctx).correction = correction
    return Answer().u8(ctx["operator"])


@command(0x8C, prints=True)
def repeat_document(dev, req, ctx):
    if dev.last_document is None:
        raise DeviceError(E_NO_DOCUMENT)
    dev.record_print(0x8C, number=dev.last_document["number"])
    return Answer().u8(ctx["operator"])


def cash_move(dev, req, ctx, into):
    amount = req.u40()
    if dev.receipt is not None or dev.nonfiscal:
        raise DeviceError(E_RECEIPT_OPEN)
    ensure_session(dev)
    if not into and dev.cash.get(241, 0) < amount:
        raise DeviceError(E_NO_CASH)
    dev.add_cash(241, amount if into else -amount)
    dev.add_cash(242 if into else 243, amount)
    dev.add_op(153 if into else 154)
    dev.add_op(155 if into else 156)
    number = dev.next_document()
    dev.record_print(req.code, sum=amount)
    return Answer().u8(ctx["operator"]).u16(number)


@command(0x50, prints=True)
def cash_in(dev, req, ctx):
    return cash_move(dev, req, ctx, True)


@command(0x51, prints=True)
def cash_out(dev, req, ctx):
    return cash_move(dev, req, ctx, False)


@command(0x28)
def open_drawer(dev, req, ctx):
    drawer = req.u8()
    if drawer > 1:
        raise DeviceError(E_BAD_PARAMS)
    dev.record_print(0x28, drawer=drawer)
    return Answer().u8(ctx["operator"])
