"""Control commands of the fiscal storage for the tests: documents of any type put
into the archive, the registration-results form, documents whose portions end
early, what reached the storage as TLV (0xFF0C, 0xFF4D, 0xFF64) and the upload
buffer (0xDD), and values of the information commands."""

import datetime

from ..fsstate import tlv, TAG_INN, TAG_RNM, TAG_TAX_SYSTEMS, TAG_SESSION, TAG_OPERATION, TAG_TOTAL, vln
from . import control


def parse_when(text):
    return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M") if text else None


def default_fields(dev, doc_type, given):
    p = dev.profile["fs"]
    f = {"inn": p["inn"], "rnm": p["rnm"], "tax_systems": p["tax_systems"], "work_mode": p["work_mode"],
         "work_mode_ex": p["work_mode_ex"], "ofd_inn": p["ofd_inn"], "reason_code": p["reason_code"],
         "reason_code_ex": p["reason_code_ex"], "extended": doc_type == 1, "session_number": dev.session_number,
         "operation_type": 1, "sum": 0, "count": 0, "first": None, "with_time": True}
    f.update(given)
    if isinstance(f.get("first"), str):
        f["first"] = parse_when(f["first"])
    if isinstance(f.get("tail"), str):
        f["tail"] = bytes.fromhex(f["tail"])
    return f


def default_body(doc_type, f):
    """The TLV a document of that type carries after its date, number and fiscal sign."""
    if doc_type in (1, 11):
        return (tlv(TAG_INN, f["inn"].ljust(12).encode("cp866")) + tlv(TAG_RNM, f["rnm"].ljust(20).encode("cp866")) +
                tlv(TAG_TAX_SYSTEMS, bytes([f["tax_systems"]])))
    if doc_type in (2, 5):
        return tlv(TAG_SESSION, int(f["session_number"]).to_bytes(4, "little"))
    if doc_type in (3, 4, 31):
        return tlv(TAG_OPERATION, bytes([f["operation_type"]])) + tlv(TAG_TOTAL, vln(f["sum"]))
    return b""


@control("fs_add_document")
def add_document(dev, req):
    doc_type = int(req["type"])
    f = default_fields(dev, doc_type, dict(req.get("fields", {})))
    if "tail" in req:
        f["tail"] = bytes.fromhex(req["tail"])
    body = bytes.fromhex(req["tlv"]) if "tlv" in req else default_body(doc_type, f)
    ticket = req.get("ticket", True)
    if isinstance(ticket, str):
        ticket = bytes.fromhex(ticket).ljust(18, b"\x00")[:18]
    doc = dev.fs.add_document(doc_type, f, body, number=req.get("number"), when=parse_when(req.get("when")),
                              ticket=ticket, fiscal_sign=req.get("fiscal_sign"))
    return {"document": doc.snapshot()}


@control("fs_results")
def results_form(dev, req):
    p = dev.profile["fs"]
    if "form" in req:
        p["long_fiscal_results"] = req["form"] == "long"
    if "tail" in req:
        p["results_tail"] = req["tail"]
    return {"form": "long" if p.get("long_fiscal_results") else "short", "tail": p.get("results_tail", "")}


@control("fs_truncate")
def truncate(dev, req):
    end = req.get("end", "empty")
    dev.fs.truncated[int(req["number"])] = (int(req.get("after", 0)), end if end == "empty" else int(end))
    return {}


@control("fs_tags")
def tags(dev, req):
    return dev.fs.snapshot_tags()


@control("fs_upload")
def upload_buffer(dev, req):
    buffers = dev.extra.get("upload", {})
    return {"buffers": {str(kind): {str(b): data.hex().upper() for b, data in sorted(blocks.items())}
                        for kind, blocks in buffers.items()},
            "last": dev.extra.get("upload_last")}


@control("fs_info")
def info(dev, req):
    if "non_resettable" in req:
        dev.extra["non_resettable"] = [int(v) for v in req["non_resettable"]]
    if "osu_support" in req:
        dev.profile["osu_support"] = req["osu_support"]
    if "document_size" in req:
        dev.fs.document_size = int(req["document_size"])
    if "random" in req:
        dev.extra["fs_random_fixed"] = bytes.fromhex(req["random"]) if req["random"] is not None else None
    if "notification_size" in req:
        dev.extra["notification_size"] = int(req["notification_size"])
    return {"non_resettable": dev.extra.get("non_resettable", [0, 0, 0, 0]),
            "osu_support": dev.profile.get("osu_support", 1), "document_size": dev.fs.document_size,
            "notification_size": dev.extra.get("notification_size", 0),
            "random": dev.extra.get("fs_random", b"").hex().upper(),
            "authorization": dev.extra.get("fs_authorization", b"").hex().upper()}
