"""Reference encoder of fiscal-storage TLVs for the tag tests, written from the
wire format: tag and length as 16-bit little-endian numbers, then the value.

Reads a JSON array of tag descriptions from the file named on the command line
and prints the upper-case hex of each one's encoding, one per line.

A description is {"tag": n, "type": t, ...} with t one of
  byte, u16, u32     "value": the integer, 1, 2 or 4 bytes little-endian
  vln                "value": the fewest little-endian bytes (at least one)
  fvln               "point", "mantissa": the point byte, then the mantissa as a vln
  bitmask            "width" (1 or 4), "value": little-endian
  unixtime           "value": seconds, 4 bytes little-endian
  string             "text": CP866 bytes, "pad": blank-padded to that width (optional)
  bytes              "hex": the bytes
  stlv               "children": the encodings of the children, in order
"""
import json
import struct
import sys


def vln(number):
    return number.to_bytes(max(1, (number.bit_length() + 7) // 8), "little")


def value(d):
    kind = d["type"]
    if kind == "byte":
        return struct.pack("<B", d["value"])
    if kind == "u16":
        return struct.pack("<H", d["value"])
    if kind in ("u32", "unixtime"):
        return struct.pack("<I", d["value"])
    if kind == "vln":
        return vln(d["value"])
    if kind == "fvln":
        return bytes([d["point"]]) + vln(d["mantissa"])
    if kind == "bitmask":
        return d["value"].to_bytes(d["width"], "little")
    if kind == "string":
        return d["text"].encode("cp866").ljust(d.get("pad", 0), b" ")
    if kind == "bytes":
        return bytes.fromhex(d["hex"])
    if kind == "stlv":
        return b"".join(encode(c) for c in d["children"])
    raise ValueError(kind)


def encode(d):
    v = value(d)
    return struct.pack("<HH", d["tag"], len(v)) + v


with open(sys.argv[1], encoding="utf-8") as f:
    for description in json.load(f):
        print(encode(description).hex().upper())
