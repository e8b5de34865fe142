"""Reference encoder of the fiscal-storage receipt requests for the tests,
written from the request tables of the commands: the two-byte command code
(high byte first), the 4-byte operator password, then the fields; integers
little-endian, texts in Windows-1251.

Reads a JSON array of request descriptions from the file named on the command
line and prints the upper-case hex of each request, one per line.

A description is {"cmd": c, "password": p, ...} with c one of
  operation  0xFF46: "type", "quantity" (millionths, 6 bytes), "price", "sum",
             "tax_sum" (5 bytes each; null for all 0xFF), "tax" (rate byte),
             "department", "payment_type", "payment_item", "name" (cut at 128)
  close      0xFF45: "payments" (16 sums), "rounding", "taxes" (6 sums),
             "tax_system", "text" (cut at 64)
  check      0xFF61: "status", "mode", "code" (text, sent as its UTF-8 bytes),
             "tlv" (hex)
  assign     0xFF67: "code" (text), "osu" (true adds the number 255 as 4 bytes)
  action     0xFF69: "action"
  plain      "code": the command code alone with the password (0xFF68, 0xFF70)
  item_tlv   0xFF4D: "tlv" (hex)
A TLV may be given as {"tlv_of": [[tag, kind, value], ...]} instead of hex,
kind one of byte, vln, fvln6 (point 6, then the mantissa), hex, or stlv
(value: a list of the same triples).
"""
import json
import sys

UNSET = 0xFFFFFFFFFF


def le(number, width):
    return number.to_bytes(width, "little")


def money(value):
    return le(UNSET if value is None else value, 5)


def vln(number):
    return number.to_bytes(max(1, (number.bit_length() + 7) // 8), "little")


def tlv_value(kind, value):
    if kind == "byte":
        return bytes([value])
    if kind == "vln":
        return vln(value)
    if kind == "fvln6":
        return bytes([6]) + vln(value)
    if kind == "hex":
        return bytes.fromhex(value)
    if kind == "stlv":
        return tlv_list(value)
    raise ValueError(kind)


def tlv_list(triples):
    out = b""
    for tag, kind, value in triples:
        v = tlv_value(kind, value)
        out += le(tag, 2) + le(len(v), 2) + v
    return out


def tlv_bytes(d):
    if "tlv_of" in d:
        return tlv_list(d["tlv_of"])
    return bytes.fromhex(d.get("tlv", ""))


def request(d):
    cmd = d["cmd"]
    password = le(d.get("password", 1), 4)
    if cmd == "operation":
        name = d["name"].encode("cp1251")[:128]
        return (b"\xFF\x46" + password + bytes([d["type"]]) + le(d["quantity"], 6) + money(d["price"]) +
                money(d["sum"]) + money(d["tax_sum"]) +
                bytes([d["tax"], d["department"], d["payment_type"], d["payment_item"]]) + name)
    if cmd == "close":
        assert len(d["payments"]) == 16 and len(d["taxes"]) == 6
        return (b"\xFF\x45" + password + b"".join(money(p) for p in d["payments"]) + bytes([d["rounding"]]) +
                b"".join(money(t) for t in d["taxes"]) + bytes([d["tax_system"]]) +
                d["text"].encode("cp1251")[:64])
    if cmd == "check":
        code = d["code"].encode("utf-8")
        tlv = tlv_bytes(d)
        return b"\xFF\x61" + password + bytes([d["status"], d["mode"], len(code), len(tlv)]) + code + tlv
    if cmd == "assign":
        code = d["code"].encode("cp1251")
        return b"\xFF\x67" + password + bytes([len(code)]) + code + (le(255, 4) if d.get("osu") else b"")
    if cmd == "action":
        return b"\xFF\x69" + password + bytes([d["action"]])
    if cmd == "plain":
        return le(d["code"], 2)[::-1] + password
    if cmd == "item_tlv":
        return b"\xFF\x4D" + password + tlv_bytes(d)
    raise ValueError(cmd)


with open(sys.argv[1], encoding="utf-8") as f:
    for description in json.load(f):
        print(request(description).hex().upper())
