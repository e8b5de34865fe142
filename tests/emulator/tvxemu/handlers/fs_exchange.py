"""The fiscal storage's exchange buffer with the OFD: 0xFF30/0xFF31 read the
message waiting for the OFD, 0xFF32/0xFF33 write the OFD's reply into the
storage. A complete reply is taken as the OFD's ticket for the first
unconfirmed document. Control commands: "fs_message" queues a message,
"fs_ticket" confirms a document."""

from ..errors import DeviceError, E_FS_PARAM, E_FS_STATE
from ..fsstate import tlv
from ..wire import Answer
from . import command, control

# Message of a document for the OFD: a small header and the document's TLV.
MESSAGE_MAGIC = b"TVXOFD"


def outgoing(dev):
    """The message the storage has for the OFD now (empty when none)."""
    fs = dev.fs
    if fs.outbox:
        return fs.outbox[0]
    if fs.unsent:
        doc = fs.document(fs.unsent[0][0])
        body = doc.tlv if doc is not None else b""
        return MESSAGE_MAGIC + fs.unsent[0][0].to_bytes(4, "little") + tlv(doc.type if doc else 0, body)
    return b""


def block_size(dev, key, default):
    return int(dev.profile["fs"].get(key, default))


@command(0xFF30)
def buffer_data(dev, req, ctx):
    return Answer().u16(len(outgoing(dev))).u8(block_size(dev, "read_block", 128))


@command(0xFF31)
def buffer_block(dev, req, ctx):
    offset = req.u16()
    size = req.u8()
    data = outgoing(dev)
    if size == 0 or size > block_size(dev, "read_block", 128) or offset + size > len(data):
        raise DeviceError(E_FS_PARAM)
    return data[offset:offset + size]


@command(0xFF32)
def start_write(dev, req, ctx):
    size = req.u16()
    if size == 0:
        raise DeviceError(E_FS_PARAM)
    dev.fs.incoming = bytearray()
    dev.fs.incoming_size = size
    return Answer().u8(block_size(dev, "write_block", 128))


@command(0xFF33)
def write_block(dev, req, ctx):
    offset = req.u16()
    size = req.u8()
    data = req.rest()
    fs = dev.fs
    if fs.incoming is None:
        raise DeviceError(E_FS_STATE)
    if (len(data) != size or offset != len(fs.incoming) or size > block_size(dev, "write_block", 128) or
            offset + size > fs.incoming_size):
        raise DeviceError(E_FS_PARAM)
    fs.incoming += data
    if len(fs.incoming) == fs.incoming_size:
        reply = bytes(fs.incoming)
        fs.incoming = None
        fs.ofd_replies.append(reply.hex().upper())
        if fs.outbox:
            fs.outbox.pop(0)
        elif fs.unsent:
            fs.confirm(fs.unsent[0][0], dev.now(), reply[:18])
    return b""


@control("fs_message")
def queue_message(dev, req):
    dev.fs.outbox.append(bytes.fromhex(req["data"]))
    return {"queued": len(dev.fs.outbox)}


@control("fs_ticket")
def confirm_document(dev, req):
    dev.fs.confirm(int(req["number"]), dev.now(), bytes.fromhex(req.get("sign", "")))
    return {"unsent": len(dev.fs.unsent)}


@control("fs_document")
def show_document(dev, req):
    doc = dev.fs.document(int(req["number"]))
    return {"document": doc.snapshot() if doc is not None else None}
