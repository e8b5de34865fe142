"""State of the emulated fiscal storage: its phase, the documents it keeps
(type, number, fiscal sign, date and time, TLV body, OFD ticket), what the OFD
has not confirmed yet, the exchange buffer and the marking-code work."""

import datetime

# Fiscal document types of the fiscal data format, by the kinds the handlers use.
DOC_TYPES = {
    "registration": 1,
    "session_open": 2,
    "receipt": 3,
    "bso": 4,
    "session_close": 5,
    "fiscal_close": 6,
    "registration_change": 11,
    "settlements": 21,
    "correction": 31,
}

# Tags the emulator writes into the documents it makes.
TAG_DATETIME = 1012
TAG_INN = 1018
TAG_TOTAL = 1020
TAG_QUANTITY = 1023
TAG_ITEM_NAME = 1030
TAG_CASH = 1031
TAG_RNM = 1037
TAG_SESSION = 1038
TAG_DOC_NUMBER = 1040
TAG_FS_NUMBER = 1041
TAG_SUM = 1043
TAG_OPERATION = 1054
TAG_ITEM = 1059
TAG_TAX_SYSTEMS = 1062
TAG_FISCAL_SIGN = 1077
TAG_PRICE = 1079
TAG_ELECTRONIC = 1081
TAG_PAYMENT_TYPE = 1214
TAG_PAYMENT_ITEM = 1212
TAG_MARK = 2000


def tlv(tag, value):
    value = bytes(value)
    return tag.to_bytes(2, "little") + len(value).to_bytes(2, "little") + value


def vln(value):
    """A variable-length unsigned number: as few little-endian bytes as it needs."""
    out = bytearray()
    while value:
        out.append(value & 0xFF)
        value >>= 8
    return bytes(out) or b"\x00"


def split_tlv(data):
    """The top-level TLV blocks of data; stops at zero padding. None when malformed."""
    data = bytes(data)
    blocks = []
    pos = 0
    while pos < len(data):
        if data[pos:].strip(b"\x00") == b"":
            break
        if len(data) - pos < 4:
            return None
        length = int.from_bytes(data[pos + 2:pos + 4], "little")
        end = pos + 4 + length
        if end > len(data):
            return None
        blocks.append(data[pos:end])
        pos = end
    return blocks


def unix_time(when):
    # Device time taken as UTC wall-clock, as a fiscal storage stores it.
    return int((when.replace(tzinfo=None) - datetime.datetime(1970, 1, 1)).total_seconds())


def fiscal_sign_of(number):
    return (number * 2654435761 + 0x1234567) & 0xFFFFFFFF


KIND_OF_TYPE = {v: k for k, v in DOC_TYPES.items()}


class FsDocument:
    def __init__(self, number, kind, when, fiscal_sign, fields, body, doc_type=None):
        self.number = number
        self.kind = kind
        self.type = DOC_TYPES.get(kind, 0) if doc_type is None else doc_type
        self.received = []  # what the host sent for it: [command, item index or None, TLV bytes]
        self.when = when
        self.fiscal_sign = fiscal_sign
        self.fields = fields  # layout-dependent values of the 0xFF0A answer
        self.ticket = None  # (date-time, 18-byte OFD fiscal sign) once the OFD confirmed it
        self.preset = False
        self.tlv = (tlv(TAG_DATETIME, unix_time(when).to_bytes(4, "little")) +
                    tlv(TAG_DOC_NUMBER, number.to_bytes(4, "little")) +
                    tlv(TAG_FISCAL_SIGN, b"\x00\x00" + fiscal_sign.to_bytes(4, "big")) + bytes(body))

    def snapshot(self):
        return {"number": self.number, "kind": self.kind, "type": self.type, "fiscal_sign": self.fiscal_sign,
                "tlv": self.tlv.hex().upper(), "ticket": self.ticket is not None,
                "ticket_sign": self.ticket[1].hex().upper() if self.ticket else None,
                "received": [[c, i, d.hex().upper()] for c, i, d in self.received],
                "when": self.when.strftime("%Y-%m-%d %H:%M")}


class FsState:
    def __init__(self, device):
        self.device = device
        p = device.profile["fs"]
        self.registrations_made = p["registrations_made"]
        self.registrations_left = p["registrations_left"]
        self.life_phase = p["life_phase"]
        self.last_document = p.get("last_document", p["registration_document"])
        self.current_document = 0
        self.document_data = 0
        self.warnings = 0
        self.document_size = 0
        self.unsent = []  # (number, device time) of documents the OFD has not confirmed
        self.message_state = 0
        self.documents = []  # FsDocument, oldest first
        self.begun = None  # kind of the document begun by its first half (0xFF05, 0xFF35, ...)
        self.pending_tlv = []  # TLV blocks sent for the document being built
        self.outbox = []  # messages for the OFD queued by the control interface
        self.incoming = None  # bytearray being written with 0xFF32/0xFF33
        self.incoming_size = 0
        self.ofd_replies = []  # complete writes, as hex
        self.tlv_cursor = None  # TlvCursor of 0xFF3A/0xFF3B (and 0xFF0E with tag 0xFFFF)
        self.truncated = {}  # document number -> (bytes given out, "empty" or an error code), control fs_truncate
        self.received = []  # [command, item index or None, TLV bytes] for the document being built
        self.tag_log = []  # every TLV write that reached the storage, see snapshot_tags()
        self.marking = {}  # the code being checked / accepted codes, see handlers.marking
        self.notifications = []  # dicts: number, data, when
        self.next_notification = 1
        self._add_registration(p)

    def _add_registration(self, p):
        when = datetime.datetime(2000 + p["registration_date"][0], *p["registration_date"][1:])
        body = (tlv(TAG_INN, p["inn"].ljust(12).encode("cp866")) + tlv(TAG_RNM, p["rnm"].ljust(20).encode("cp866")) +
                tlv(TAG_TAX_SYSTEMS, bytes([p["tax_systems"]])) + tlv(TAG_FS_NUMBER, p["serial"].encode("cp866")))
        doc = FsDocument(p["registration_document"], "registration", when, p["registration_fiscal_sign"],
                         {"inn": p["inn"], "rnm": p["rnm"], "tax_systems": p["tax_systems"],
                          "work_mode": p["work_mode"], "work_mode_ex": p["work_mode_ex"], "ofd_inn": p["ofd_inn"],
                          "extended": bool(p.get("long_fiscal_results"))}, body)
        doc.ticket = (when, bytes(18))
        doc.preset = True  # from the profile, not made while the emulator runs
        self.documents.append(doc)

    def fiscal_document(self, kind, body=b"", **fields):
        """A fiscal document is made: it gets the next number and waits for the OFD."""
        self.last_document += 1
        when = self.device.now().replace(second=0, microsecond=0)
        if kind in ("session_open", "session_close"):
            fields.setdefault("session_number", self.device.session_number)
            body = tlv(TAG_SESSION, self.device.session_number.to_bytes(4, "little")) + bytes(body)
        doc = FsDocument(self.last_document, kind, when, fiscal_sign_of(self.last_document), fields,
                         bytes(body) + b"".join(self.pending_tlv))
        doc.received = self.received
        for entry in self.tag_log:
            if entry["document"] is None:
                entry["document"] = doc.number
        self.pending_tlv = []
        self.received = []
        if self.begun == kind:
            self.begun = None
            self.current_document = 0
        self.documents.append(doc)
        self.unsent.append((self.last_document, self.device.now()))
        return self.last_document

    def add_document(self, doc_type, fields, body, number=None, when=None, ticket=True, fiscal_sign=None):
        """A document of any type put into the archive by the control interface."""
        number = self.last_document + 1 if number is None else number
        self.last_document = max(self.last_document, number)
        when = (when or self.device.now()).replace(second=0, microsecond=0)
        sign = fiscal_sign_of(number) if fiscal_sign is None else fiscal_sign
        doc = FsDocument(number, KIND_OF_TYPE.get(doc_type, "type%d" % doc_type), when, sign, fields, body, doc_type)
        if ticket:
            doc.ticket = (when, ticket if isinstance(ticket, bytes) else bytes(range(1, 19)))
        else:
            self.unsent.append((number, when))
        self.documents = [d for d in self.documents if d.number != number] + [doc]
        self.documents.sort(key=lambda d: d.number)
        if doc_type in (1, 11):
            self.registrations_made += 1
        return doc

    def received_tlv(self, command, item, data):
        """Keeps a TLV write with the document being built (the next document the storage makes)."""
        self.received.append([command, item, bytes(data)])
        self.tag_log.append({"command": command, "item": item, "data": bytes(data), "document": None})

    def snapshot_tags(self):
        return {"pending": [[c, i, d.hex().upper()] for c, i, d in self.received],
                "log": [{"command": e["command"], "item": e["item"], "data": e["data"].hex().upper(),
                         "document": e["document"]} for e in self.tag_log]}

    def document(self, number):
        for doc in self.documents:
            if doc.number == number:
                return doc
        return None

    def confirm(self, number, when, sign):
        """The OFD's ticket for a document arrived."""
        doc = self.document(number)
        if doc is not None:
            doc.ticket = (when, bytes(sign[:18]).ljust(18, b"\x00"))
        self.unsent = [u for u in self.unsent if u[0] != number]

    def session_state(self):
        return 1 if self.device.session_open else 0

    def snapshot(self):
        return {
            "life_phase": self.life_phase,
            "last_document": self.last_document,
            "unsent": len(self.unsent),
            "documents": [[d.number, d.kind] for d in self.documents[-50:] if not d.preset],
            "ofd_replies": list(self.ofd_replies),
            "notifications": [{"number": n["number"], "data": n["data"].hex().upper()} for n in self.notifications],
        }
