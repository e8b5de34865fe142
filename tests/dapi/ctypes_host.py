"""A Python host of the declarative interface over ctypes: documents become
exactly the command bytes that the small encoder below builds from the command
layouts; crafted answers become the answer JSON and the document result.

    ctypes_host.py LIBTAVRIX_SO

Run with TZ=MSK-3 (three hours east of UTC). Exit status 0 when every check holds."""

import base64
import ctypes
import json
import re
import sys
import unittest

LIB = None
LOG = []

LOG_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(ctypes.c_char), ctypes.c_uint64)


@LOG_CALLBACK
def log_callback(context, level, text, length):
    LOG.append((context, level, ctypes.string_at(text, length).decode("utf-8")))


def load(path):
    lib = ctypes.CDLL(path)
    u64, u64p, i32, vp = ctypes.c_uint64, ctypes.POINTER(ctypes.c_uint64), ctypes.c_int32, ctypes.c_void_p
    lib.dapi_fr_init.argtypes = [ctypes.c_char_p, LOG_CALLBACK]
    lib.dapi_fr_init.restype = vp
    lib.dapi_fr_deinit.argtypes = [vp]
    lib.dapi_fr_deinit.restype = None
    lib.dapi_fr_doc_open.argtypes = [vp, ctypes.c_char_p, ctypes.c_char_p]
    lib.dapi_fr_doc_open.restype = vp
    lib.dapi_fr_doc_parse.argtypes = [vp, u64p, ctypes.c_char_p, u64, u64p]
    lib.dapi_fr_doc_parse.restype = i32
    lib.dapi_fr_doc_command_output.argtypes = [vp, u64, ctypes.c_char_p, u64, u64p]
    lib.dapi_fr_doc_command_output.restype = i32
    lib.dapi_fr_doc_command_input.argtypes = [vp, u64, ctypes.c_char_p, u64, ctypes.c_char_p, u64, u64p]
    lib.dapi_fr_doc_command_input.restype = i32
    lib.dapi_fr_doc_result.argtypes = [vp, ctypes.c_char_p, u64, u64p]
    lib.dapi_fr_doc_result.restype = i32
    lib.dapi_fr_doc_close.argtypes = [vp]
    lib.dapi_fr_doc_close.restype = i32
    return lib


# ---- the encoder: command layouts --------------------------------------------------------

def le(value, width):
    return value.to_bytes(width, "little")


def pw(password):
    return le(password, 4)


def money(value):
    # hundredths, half away from zero
    scaled = value * 100
    return int(scaled + 0.5) if scaled >= 0 else -int(-scaled + 0.5)


UNSET = 0xFFFFFFFFFF
RECEIPT_TYPE = {"in": 0, "in_return": 2, "out": 1, "out_return": 3}
ITEM_TYPE = {"in": 1, "in_return": 2, "out": 3, "out_return": 4}
TAX_BYTE = {1: 1, 2: 2, 3: 5, 4: 6, 5: 3, 6: 0}


def status_bytes(password):
    return [b"\xff" + bytes([low]) + pw(password) for low in (0x01, 0x39, 0x68, 0x04, 0x03)]


def cp1251(text):
    return text.encode("cp1251", errors="replace")  # "?" per character


def day_bytes(code, password, cashier=None):
    out = []
    if cashier is not None:
        out.append(b"\x1e" + pw(password) + b"\x02" + le(30, 2) + b"\x02" + cp1251(cashier))
    out.append(bytes([code]) + pw(password))
    return out


def tag(number, text):
    value = text.encode("cp866", errors="replace").replace(b"?", b" ") if any(
        ord(c) > 127 for c in text) else text.encode("ascii")
    return le(number, 2) + le(len(value), 2) + value


def check_bytes(doc, password):
    out = [b"\x8d" + pw(password) + bytes([RECEIPT_TYPE[doc["operation_type"]]])]
    for key, number in (("cashier", 1021), ("cashier_inn", 1203), ("calculation_address", 1009),
                        ("calculation_place", 1187), ("contact", 1008)):
        if key in doc:
            text = doc[key].ljust(12) if key == "cashier_inn" else doc[key]
            out.append(b"\xff\x0c" + pw(password) + tag(number, text))
    for item in doc["items"]:
        quantity = 1000000 if "fraction" in item else int(item["quantity"] * 1000000 + 0.5)
        out.append(b"\xff\x46" + pw(password) + bytes([ITEM_TYPE[doc["operation_type"]]]) + le(quantity, 6) +
                   le(money(item["price"]), 5) +
                   le(money(item["total"]) if "total" in item else UNSET, 5) +
                   le(money(item["vat_total"]) if "vat_total" in item else UNSET, 5) +
                   bytes([TAX_BYTE[item.get("vat_type", 1)], 1, item.get("payment_method_type", 4) & 0xFF,
                          item.get("payment_attribute_type", 1) & 0xFF]) + cp1251(item["name"])[:128])
        for code in item.get("item_code", {}).get("codes", []):
            raw = base64.b64decode(code)
            out.append(b"\xff\x67" + pw(password) + bytes([len(raw)]) + raw)
    payments = [doc.get("total_cash", 0), doc.get("total_cashless", 0)] + [0] * 11 + [
        doc.get("total_prepay", 0), doc.get("total_postpay", 0), doc.get("total_counter_grant", 0)]
    taxes = [doc.get("vat%d_sum" % i, 0) for i in range(1, 7)]
    out.append(b"\xff\x45" + pw(password) + b"".join(le(money(p), 5) for p in payments) + bytes([99]) +
               b"".join(le(money(t), 5) for t in taxes) + bytes([doc["tax_system_type"] & 0xFF]))
    return out


# ---- the host -------------------------------------------------------------------------------

PREFIX = "/api/v2.0/"


class Document:
    def __init__(self, context, path, doc=None, text=None):
        data = text if text is not None else (json.dumps(doc, ensure_ascii=False) if doc is not None else "")
        self.handle = LIB.dapi_fr_doc_open(context, (PREFIX + path).encode(), data.encode("utf-8"))
        assert self.handle

    def parse(self, capacity=4096):
        count = ctypes.c_uint64(0)
        out = ctypes.create_string_buffer(capacity)
        length = ctypes.c_uint64(777)
        code = LIB.dapi_fr_doc_parse(self.handle, ctypes.byref(count), out, capacity, ctypes.byref(length))
        reply = out.raw[:length.value] if code not in (0, 5) else b""
        return code, count.value, reply, length.value

    def command(self, index, capacity=65535):
        out = ctypes.create_string_buffer(capacity)
        length = ctypes.c_uint64(777)
        code = LIB.dapi_fr_doc_command_output(self.handle, index, out, capacity, ctypes.byref(length))
        return code, out.raw[:length.value] if code == 0 else None, length.value

    def answer(self, index, data, capacity=4096):
        out = ctypes.create_string_buffer(capacity)
        length = ctypes.c_uint64(777)
        code = LIB.dapi_fr_doc_command_input(self.handle, index, data, len(data), out, capacity, ctypes.byref(length))
        return code, out.raw[:length.value] if length.value != 777 else None, length.value

    def result(self, capacity=8192):
        out = ctypes.create_string_buffer(capacity)
        length = ctypes.c_uint64(777)
        code = LIB.dapi_fr_doc_result(self.handle, out, capacity, ctypes.byref(length))
        return code, out.raw[:length.value] if code == 0 else None, length.value

    def close(self):
        return LIB.dapi_fr_doc_close(self.handle)


class Host(unittest.TestCase):
    def setUp(self):
        LOG.clear()
        self.context = LIB.dapi_fr_init(b'{"admin_password": 1234, "user_password": 5678}', log_callback)
        self.assertTrue(self.context)
        self.docs = []

    def tearDown(self):
        for doc in self.docs:
            self.assertEqual(doc.close(), 0)
        LIB.dapi_fr_deinit(self.context)
        for _, _, text in LOG:
            # Object addresses ("document: 0x55df567835b0") may hold the
            # passwords' digits by chance; they are not what is checked.
            text = re.sub(r"0x[0-9a-fA-F]+", "0x", text)
            self.assertNotIn("1234", text)
            self.assertNotIn("5678", text)

    def open(self, path, doc=None, text=None):
        d = Document(self.context, path, doc, text)
        self.docs.append(d)
        return d

    def commands(self, d):
        code, count, reply, _ = d.parse()
        self.assertEqual(code, 0, reply)
        out = []
        for i in range(count):
            c, data, _ = d.command(i)
            self.assertEqual(c, 0)
            out.append(data)
        self.assertEqual(d.command(count)[0], 4)
        return out

    def refused(self, path, doc):
        d = self.open(path, doc)
        code, _, reply, _ = d.parse()
        self.assertEqual(code, 4096)
        self.assertEqual(d.command(0)[0], 3)  # nothing is handed out
        return json.loads(reply)

    # ---- documents to bytes --------------------------------------------------------------

    def test_status_and_day_documents(self):
        self.assertEqual(self.commands(self.open("service/status")), status_bytes(1234))
        self.assertEqual(self.commands(self.open("service/day/open", {})), day_bytes(0xE0, 1234))
        self.assertEqual(self.commands(self.open("service/day/close", {"cashier": "Петрова А.Б."})),
                         day_bytes(0x41, 1234, "Петрова А.Б."))
        # A character outside Windows-1251 is sent as "?", the rest is kept.
        self.assertEqual(self.commands(self.open("service/day/open", {"cashier": "Кассир ☃ 1"})),
                         day_bytes(0xE0, 1234, "Кассир ? 1"))

    def test_receipts(self):
        docs = [
            {"operation_type": "in", "tax_system_type": 0, "items": []},
            {"operation_type": "out_return", "tax_system_type": 2, "cashier": "Иванов", "cashier_inn": "7700000000",
             "calculation_address": "Москва", "calculation_place": "Зал 1", "contact": "+79990000000",
             "items": [
                 {"name": "Хлеб ☃", "price": 0.125, "quantity": 1, "vat_type": 6},
                 {"name": "Сыр", "price": 99.99, "quantity": 0.333, "fraction": {"numerator": 1, "denominator": 3},
                  "total": 33.33, "vat_total": 5.55, "vat_type": 3, "payment_method_type": 260,
                  "payment_attribute_type": 2, "item_code": {"codes": ["QUJD", "QUI=", "AQIDBA=="]}},
                 {"name": "x" * 200, "price": 10, "quantity": 999999.999999, "vat_type": 5},
             ],
             "total_cash": 1, "total_cashless": 2.5, "total_prepay": 3, "total_postpay": 4,
             "total_counter_grant": 5, "vat1_sum": 1, "vat2_sum": 2, "vat3_sum": 3, "vat4_sum": 4,
             "vat5_sum": 5, "vat6_sum": 6.01},
            {"operation_type": "in_return", "tax_system_type": 1.0, "cashier_inn": "123456789012",
             "items": [{"name": "A", "price": 10, "quantity": 2, "vat_type": 4}]},
            {"operation_type": "out", "tax_system_type": 4, "items": [{"name": "B", "price": 1, "quantity": 1}]},
        ]
        for doc in docs:
            expected_doc = dict(doc, tax_system_type=int(doc["tax_system_type"]))
            self.assertEqual(self.commands(self.open("operation/check", doc)), check_bytes(expected_doc, 1234),
                             doc["operation_type"])
        # 12.5 hundredths rounds half away from zero, a missing total is unset.
        item = self.commands(self.open("operation/check", docs[1]))[6]
        self.assertEqual(item[13:18], le(13, 5))
        self.assertEqual(item[18:28], b"\xff" * 10)

    def test_documents_refused_before_anything_is_sent(self):
        base = {"operation_type": "in", "tax_system_type": 0}
        item = {"name": "A", "price": 1, "quantity": 1}
        cases = [
            (dict(base, items=[dict(item, price=-1)]), "Invalid property item.price"),
            (dict(base, items=[dict(item, quantity=1000000)]), "Invalid property item.quantity"),
            (dict(base, items=[dict(item, total=-0.01)]), "Invalid property (*item.total)"),
            (dict(base, items=[dict(item, vat_type=7)]), "invalid vat_type"),
            (dict(base, items=[], total_cash=-5), "Invalid property *doc.total_cash"),
            (dict(base, items=[dict(item, item_code={"codes": ["QU*D"]})]),
             "attempt to decode a value not in base64 char set"),
            (dict(base, operation_type="sale", items=[]), "unable to convert sale to check_document_operation_type"),
        ]
        for doc, text in cases:
            self.assertEqual(self.refused("operation/check", doc)["description"], text)
        # A marking code longer than its one-byte length is refused too.
        long_code = base64.b64encode(b"x" * 256).decode()
        self.assertEqual(self.refused("operation/check", dict(base, items=[
            dict(item, item_code={"codes": [long_code]})]))["code"], 4096)
        self.assertEqual(len(self.commands(self.open("operation/check", dict(base, items=[
            dict(item, item_code={"codes": [base64.b64encode(b"x" * 255).decode()]})])))), 4)
        # Wrong kinds and missing keys fail with the JSON library's messages alone,
        # without the source location and function of the throw.
        for doc, text in [(dict(base), "out of range"), (dict(base, items=[dict(item, price="10")]), "not a number"),
                          (dict(base, tax_system_type=1.5, items=[]), "not exact"),
                          (dict(base, cashier=None, items=[]), "not a string"),
                          ([1, 2], "not an object"),
                          (dict(base, items=[{"price": 1, "quantity": 1}]), "out of range")]:
            reply = self.refused("operation/check", doc)
            self.assertEqual(list(reply), ["code", "description"])
            self.assertEqual(reply["description"], text, doc)
        self.assertEqual(self.refused("service/day/open", {"cashier": 5})["description"], "not a string")

    def test_paths(self):
        for path, doc, code in [("service/status", None, 0), ("service/registration", {
                "type": "reg_report", "user_name": "A", "user_inn": "1", "tax_systems": 1, "rnm": "1",
                "cashier": "B", "ofd_inn": "2"}, 9), ("operation/correction", {
                    "correction_type": 0, "operation_type": 1, "correction_reason_document": {"date": "x"},
                    "items": [], "tax_system_type": 0, "vat5_sum": "ignored"}, 9),
                ("operation/checkXYZ", {"operation_type": "in", "tax_system_type": 0, "items": []}, 0),
                ("Operation/check", {}, 1), ("", None, 1)]:
            code_, count, reply, _ = self.open(path, doc).parse()
            self.assertEqual(code_, code, path)
            if code == 9:
                self.assertEqual(json.loads(reply), {"code": 9, "description": ""})
        d = Document(self.context, "", None)
        LIB.dapi_fr_doc_close(d.handle)
        # Without the ten-byte prefix the path is unknown.
        h = LIB.dapi_fr_doc_open(self.context, b"service/status", b"")
        out = ctypes.create_string_buffer(200)
        length = ctypes.c_uint64(0)
        self.assertEqual(LIB.dapi_fr_doc_parse(h, None, out, 200, ctypes.byref(length)), 1)
        self.assertEqual(out.raw[:length.value].decode(), '{"code":1,"description":"Нет такого пути в API"}')
        LIB.dapi_fr_doc_close(h)
        code, _, reply, _ = self.open("operation/check", text='{"items": [').parse()
        self.assertEqual(code, 2)
        self.assertEqual(json.loads(reply)["code"], 2)
        self.assertEqual(self.open("service/day/open", text="[" * 40 + "]" * 40).parse()[0], 2)  # nesting limit

    # ---- answers to JSON -----------------------------------------------------------------

    def test_status_answers_and_result(self):
        d = self.open("service/status")
        self.assertEqual(len(self.commands(d)), 5)
        code, text, _ = d.result()
        self.assertEqual(code, 3)  # not every command answered
        when = bytes([26, 12, 26, 10, 30])  # 2026-12-26 10:30 local = 07:30 UTC
        serial = "9999078900001234".encode("cp1251")
        answers = [
            b"\xff\x01\x00" + bytes([3, 1, 0, 1, 0x08]) + when + serial + le(4321, 4),
            b"\xff\x39\x00" + bytes([0b100101, 1]) + le(2, 2) + le(17, 4) + when,
            b"\xff\x68\x00" + bytes([2]) + le(3, 2) + le(9, 4) + when + bytes([42]),
            b"\xff\x04\x00" + b"fs 1.05".ljust(16, b"\x00") + bytes([1]),
            b"\xff\x03\x00" + bytes([27, 6, 1, 20, 4]),
        ]
        for i, a in enumerate(answers):
            code, reply, _ = d.answer(i, a)
            self.assertEqual(code, 0)
            reply = json.loads(reply)
            self.assertEqual((reply["code"], reply["error"]), ([0xFF01, 0xFF39, 0xFF68, 0xFF04, 0xFF03][i], 0))
            self.assertEqual(list(reply), ["code", "error", "message"])
        # A second answer is ignored: the first one's JSON comes back.
        self.assertEqual(d.answer(0, b"\xff\x01\x50")[0], 0)
        code, text, _ = d.result()
        self.assertEqual(code, 0)
        result = json.loads(text)
        self.assertEqual(list(result), ["status", "error", "created", "modified", "input", "result"])
        self.assertEqual(result["status"], "done")
        self.assertEqual(result["created"], result["modified"])
        self.assertRegex(result["created"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")
        self.assertEqual(result["result"], {
            "fs_status": {"phase_of_life": 3, "current_document": 1, "day_opened": True, "warning_flags": 8,
                          "datetime": "2026-12-26T07:30:00", "serial_number": "9999078900001234",
                          "last_document_number": 4321},
            "fs_end_of_life": {"date": "2027-05-31T21:00:00"},
            "fs_version": {"text": "fs 1.05", "type": "production"},
            "fs_ofd_exchange_status": {
                "transport_connection_established": True, "message_for_ofd": False, "waiting_for_ofd_response": True,
                "command_from_ofd": False, "ofd_exchange_settings_changed": False,
                "waiting_for_command_response": True, "reading_message_state": True, "messages_for_ofd": 2,
                "first_enqueued_document_number": 17, "first_enqueued_document_datetime": "2026-12-26T07:30:00"},
            "fs_km_exchange_status": {"state": "waiting_for_reply", "notifications_in_queue": 3,
                                      "current_notification_number": 9,
                                      "current_notification_datetime": "2026-12-26T07:30:00",
                                      "notification_storage_fill_percent": 42},
        })
        self.assertEqual(d.result()[1], text)  # the same result again
        # Asked before parsing, a status document completes with all five null.
        empty = json.loads(self.open("service/status").result()[1])
        self.assertEqual(empty["result"], dict.fromkeys(result["result"]))
        self.assertEqual(self.open("service/nothing").result()[0], 2)

    def test_check_result_and_failures(self):
        doc = {"operation_type": "in", "tax_system_type": 0, "items": []}
        d = self.open("operation/check", doc)
        self.assertEqual(len(self.commands(d)), 2)
        self.assertEqual(d.answer(0, b"\x8d\x00\x1e")[0], 0)
        self.assertEqual(d.answer(1, b"\xff\x45\x00" + bytes([0x39, 0x30, 0, 0, 0]) + le(5, 4) +
                                  bytes([1, 2, 3, 4]))[0], 0)
        result = json.loads(d.result()[1])
        self.assertEqual(result["result"], {"number": 0, "fp": "AQIDBA==", "datetime": "", "tlv": None,
                                            "rounding": None, "change": 123.45})

        # A device error fails the document.
        d = self.open("service/day/open", {})
        self.commands(d)
        code, reply, _ = d.answer(0, b"\xe0\x50")
        self.assertEqual(code, 8)
        reply = json.loads(reply)
        self.assertEqual(reply["code"], 8)
        self.assertTrue(reply["description"].startswith("Command 0xe0 execution failed with error 80:"))
        self.assertGreater(len(reply["description"]), len("Command 0xe0 execution failed with error 80:"))
        self.assertEqual(d.command(0)[0], 3)
        self.assertEqual(d.answer(0, b"\xe0\x00\x1e")[0], 3)
        result = json.loads(d.result()[1])
        self.assertEqual((result["status"], result["error"], result["result"]), ("error", reply, None))

        # Another echoed code: error -11, the fields are not read.
        d = self.open("service/day/open", {})
        self.commands(d)
        code, reply, _ = d.answer(0, b"\x41\x00")
        self.assertEqual(code, 8)
        self.assertIn("error -11:", json.loads(reply)["description"])

        # An answer too short for its fields fails the document, never the caller.
        d = self.open("service/status")
        self.commands(d)
        for short in (b"", b"\xff", b"\xff\x01\x00\x03"):
            d2 = self.open("service/status")
            self.commands(d2)
            code, reply, _ = d2.answer(0, short)
            self.assertEqual(code, 4096, short)
            self.assertEqual(json.loads(reply)["code"], 4096)
            self.assertEqual(json.loads(d2.result()[1])["status"], "error")

    # ---- buffers ----------------------------------------------------------------------------

    def test_buffers_too_small(self):
        d = self.open("service/nothing")
        code, _, _, length = d.parse(capacity=30)
        self.assertEqual((code, length), (5, 777))  # the length is not stored
        self.assertEqual(d.parse()[0], 3)  # parsing twice
        code, text, _ = d.result(capacity=10)
        self.assertEqual(code, 5)
        result = json.loads(d.result()[1])
        self.assertEqual(result["error"]["code"], 1)

        d = self.open("service/status")
        self.commands(d)
        self.assertEqual(d.command(0, capacity=5)[0], 5)
        self.assertEqual(d.command(0, capacity=6)[0], 0)
        self.assertEqual(d.command(9)[0], 4)
        code, reply, length = d.answer(0, b"\xff\x01\x00" + bytes(30), capacity=10)
        self.assertEqual((code, reply, length), (5, None, 777))
        code, reply, _ = d.answer(0, b"", capacity=100)  # the kept JSON, the new bytes ignored
        self.assertEqual(code, 0)
        self.assertEqual(json.loads(reply)["code"], 0xFF01)
        self.assertEqual(d.answer(5, b"")[0], 4)

    def test_log_lines(self):
        d = self.open("service/status")
        d.parse()
        texts = [t for _, _, t in LOG]
        self.assertIn('dapi_fr_init(config: {"admin_password":**,"user_password":**})', texts)
        self.assertEqual(LOG[0][0], None)
        self.assertTrue(any(t.startswith("dapi_fr_doc_open(context: 0x") and t.endswith(",path: " + PREFIX +
                                                                                        "service/status)")
                            for t in texts))
        self.assertTrue(any(t.startswith("dapi_fr_doc_parse(document: 0x") and t.endswith(") -> 0") for t in texts))
        self.assertTrue(all(level == 1 for _, level, _ in LOG))


def main():
    global LIB
    LIB = load(sys.argv[1])
    # The configuration: what is not a signed integer keeps the factory
    # administrator password 30; an integer above the 32-bit range keeps its low 32 bits.
    for config, password in ((None, 30), (b'{"admin_password": 1.5}', 30), (b'{"admin_password": "7"}', 30),
                             (b"[1]", 30), (b"not json", 30), (b'{"admin_password": 18446744073709551615}', 30),
                             (b'{"admin_password": 4294967301}', 5)):
        context = LIB.dapi_fr_init(config, LOG_CALLBACK())
        d = Document(context, "service/status")
        count = ctypes.c_uint64(0)
        out = ctypes.create_string_buffer(100)
        length = ctypes.c_uint64(0)
        assert LIB.dapi_fr_doc_parse(d.handle, ctypes.byref(count), out, 100, ctypes.byref(length)) == 0
        assert LIB.dapi_fr_doc_command_output(d.handle, 0, out, 100, ctypes.byref(length)) == 0
        assert out.raw[:length.value] == b"\xff\x01" + pw(password), (config, out.raw[:length.value])
        d.close()
        LIB.dapi_fr_deinit(context)
    program = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
