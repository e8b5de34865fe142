"""Settings tables: numbered tables of rows and typed fields.

Field type 0 is a number of 1 to 4 (or more) bytes with a range, type 1 a
text of a fixed width. Unknown tables answer error 93, which also ends a walk
over the tables."""

from .errors import DeviceError, E_BAD_PARAMS, E_TABLE_UNDEFINED
from .profile import model_family

NUMBER = 0
TEXT = 1


def num(name, size, lo, hi, default=0):
    return (name, NUMBER, size, lo, hi, default)


def txt(name, size, default=""):
    return (name, TEXT, size, 0, 0, default)


# table number: (name, rows, [fields]); a field default may be a function of the row.
STRUCTURE = {
    1: ("Type and mode of cash register", 1, [
        num("Auto cash drawer opening", 1, 0, 1, 0),
        num("Auto cut", 1, 0, 2, 1),
        num("Cash drawer", 1, 0, 1, 0),
        num("Print trailer", 1, 0, 1, 1),
        num("Auto session opening", 1, 0, 1, 1),
        num("Rounding", 1, 0, 99, 0),
        num("Cash limit", 6, 0, 0xFFFFFFFFFFFF, 0),
    ]),
    2: ("Cashier and admin's passwords", 30, [
        num("Password", 4, 0, 99999999, lambda row: row),
        txt("Name", 21, lambda row: "SYSADMIN" if row == 30 else "Operator %d" % row),
    ]),
    3: ("Transaction codes", 64, [num("Code", 2, 0, 65535, 0)]),
    4: ("Text in receipt", 14, [txt("Text", 48, "")]),
    5: ("Payment type names", 16, [
        txt("Name", 30, lambda row: "CASH" if row == 1 else "PAYMENT %d" % row),
    ]),
    6: ("Tax rates", 6, [
        num("Rate", 2, 0, 9999, lambda row: {1: 2000, 2: 1000, 3: 0, 4: 0}.get(row, 0)),
        txt("Name", 30, lambda row: "VAT %d" % row),
    ]),
    7: ("Department names", 16, [txt("Name", 30, lambda row: "DEPARTMENT %d" % row)]),
    8: ("Fonts settings", 1, [num("Font", 1, 1, 9, 1)]),
    9: ("Barcode layout", 1, [num("Height", 1, 1, 255, 80), num("Width", 1, 1, 8, 2)]),
    10: ("Timeouts", 1, [num("Timeout", 1, 0, 255, 100)]),
    11: ("Receipt layout", 1, [num("Line spacing", 1, 0, 255, 2)]),
    12: ("Date and time format", 1, [num("Format", 1, 0, 3, 0)]),
    13: ("Slip document", 1, [num("Mode", 1, 0, 1, 0)]),
    14: ("Standard operation on slip", 1, [num("Mode", 1, 0, 1, 0)]),
    15: ("Standard discount on slip", 1, [num("Mode", 1, 0, 1, 0)]),
    16: ("Network", 1, [txt("IP address", 15, "192.168.137.111"), num("Port", 2, 0, 65535, 7778)]),
    17: ("Regional settings", 1, [num("Region", 1, 0, 255, 1)] + [num("Field %d" % i, 1, 0, 255, 0) for i in range(2, 17)]
         + [num("FFD version", 1, 0, 4, 4)]),
    18: ("Fiscal storage", 1, [
        txt("Serial number", 20, "9999078900001234"),
        txt("Taxpayer number", 12, "7700000000"),
        txt("Registration number", 20, "0000000001012345"),
        num("Tax systems", 1, 0, 63, 1),
        num("Work mode", 1, 0, 255, 0),
        txt("User", 64, "TAVRIX TEST SHOP"),
        txt("Address", 64, "Test street 1"),
    ]),
    19: ("OFD settings", 1, [
        txt("Server", 64, "ofd.example.test"),
        num("Port", 2, 0, 65535, 21101),
        num("Timeout", 1, 0, 255, 30),
    ]),
    20: ("OFD status", 1, [num("Status", 1, 0, 255, 0)]),
    21: ("Network parameters", 1, [num("DHCP", 1, 0, 1, 1)]),
    22: ("Reserved 22", 1, [num("Value", 1, 0, 255, 0), num("Counter", 3, 0, 0xFFFFFF, 0)]),
    23: ("Embedded software", 1, [num("Field %d" % i, 1, 0, 255, 0) for i in range(1, 11)]
         + [txt("UIN", 30, "0015ABCDEF012345")]),
    24: ("Embedded settings", 1, [num("Value", 1, 0, 255, 0)]),
    25: ("Driver record", 1, [txt("Driver", 40, "")]),
}


# On family-1 models table 1 goes on to field 50, whose non-zero value means that the
# device prints the customer's and sender's requisites of a receipt itself.
FAMILY_1_TABLE_1 = (STRUCTURE[1][0], STRUCTURE[1][1], STRUCTURE[1][2]
                    + [num("Field %d" % i, 1, 0, 255, 0) for i in range(8, 50)]
                    + [num("Requisites printed by the device", 1, 0, 1, 0)])


def structure_for(profile):
    """The tables of a device with that profile: table 1 is longer on family-1 models."""
    if profile is not None and model_family(profile) == 1:
        return {**STRUCTURE, 1: FAMILY_1_TABLE_1}
    return STRUCTURE


class Tables:
    def __init__(self, device, structure=None):
        self.device = device
        self.structure = structure or structure_for(getattr(device, "profile", None))
        self.cells = {}
        for t, (_, rows, fields) in self.structure.items():
            for r in range(1, rows + 1):
                for f, field in enumerate(fields, start=1):
                    default = field[5]
                    self.cells[(t, r, f)] = default(r) if callable(default) else default

    def table(self, t):
        if t not in self.structure:
            raise DeviceError(E_TABLE_UNDEFINED)
        return self.structure[t]

    def field(self, t, f):
        _, _, fields = self.table(t)
        if f < 1 or f > len(fields):
            raise DeviceError(E_BAD_PARAMS)
        return fields[f - 1]

    def check_row(self, t, r):
        _, rows, _ = self.table(t)
        if r < 1 or r > rows:
            raise DeviceError(E_BAD_PARAMS)

    def value(self, t, r, f):
        return self.cells.get((t, r, f))

    def set_value(self, t, r, f, value):
        self.cells[(t, r, f)] = value

    def read_raw(self, t, r, f):
        """The cell as the device sends it: the field's width in bytes."""
        self.check_row(t, r)
        name, ftype, size, lo, hi, _ = self.field(t, f)
        v = self.cells[(t, r, f)]
        if ftype == NUMBER:
            return int(v).to_bytes(size, "little")
        raw = v.encode("cp1251", errors="replace")[:size]
        return raw + b"\x00" * (size - len(raw))

    def write_raw(self, t, r, f, raw):
        self.check_row(t, r)
        name, ftype, size, lo, hi, _ = self.field(t, f)
        if len(raw) > size or (ftype == NUMBER and len(raw) < size):
            raise DeviceError(E_BAD_PARAMS)
        if ftype == NUMBER:
            v = int.from_bytes(raw, "little")
            if v < lo or v > hi:
                raise DeviceError(E_BAD_PARAMS)
            self.cells[(t, r, f)] = v
        else:
            self.cells[(t, r, f)] = raw.split(b"\x00", 1)[0].decode("cp1251", errors="replace")
