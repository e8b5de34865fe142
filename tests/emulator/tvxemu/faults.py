"""Fault injection: named faults with a count, optionally limited to one
connection or to some command codes, and optionally striking only after
`skip` matching requests have passed unharmed.

Names (see the README for what each does): nak, garbage, mute, lost_ack,
ack_delay, ignore_ack, bad_lrc, bad_crc, delay, drop, pending_at_enq, busy, error,
stale_id, noise, chunked.
"""

import threading

NAMES = {
    "nak", "garbage", "mute", "lost_ack", "ack_delay", "ignore_ack", "bad_lrc", "bad_crc", "delay", "drop",
    "pending_at_enq", "busy", "error", "stale_id", "noise", "chunked",
}


def parse_int(text):
    text = str(text).strip()
    return int(text, 0)


def parse_fault(text):
    """NAME[:key=value,...] -> dict; codes are separated by '/' (codes=0x10/0x11)."""
    name, _, rest = text.partition(":")
    fault = {"name": name.strip()}
    for item in filter(None, rest.split(",")):
        key, _, value = item.partition("=")
        key = key.strip()
        if key == "codes":
            fault[key] = [parse_int(v) for v in value.split("/") if v]
        elif key in ("data", "bytes"):
            fault[key] = value.strip()
        else:
            fault[key] = parse_int(value)
    return normalise(fault)


def normalise(fault):
    fault = dict(fault)
    if fault.get("name") not in NAMES:
        raise ValueError("unknown fault %r" % fault.get("name"))
    fault.setdefault("count", 1)
    fault.setdefault("skip", 0)
    if "codes" in fault and fault["codes"] is not None:
        fault["codes"] = [parse_int(c) if isinstance(c, str) else int(c) for c in fault["codes"]]
    return fault


class Faults:
    def __init__(self):
        self.lock = threading.Lock()
        self.active = []
        self.hits = {}

    def add(self, fault):
        fault = normalise(fault)
        with self.lock:
            self.active.append(fault)
        return fault

    def clear(self):
        with self.lock:
            self.active = []

    def list(self):
        with self.lock:
            return [dict(f) for f in self.active]

    def take(self, name, conn=None, code=None):
        """The first matching fault of that name, its count used up by one;
        None when there is none. A count below 0 never runs out. A fault with
        `skip` left lets that many matching requests pass first."""
        with self.lock:
            for f in self.active:
                if f["name"] != name:
                    continue
                if f.get("conn") is not None and conn is not None and f["conn"] != conn:
                    continue
                codes = f.get("codes")
                if codes and code not in codes:
                    continue
                if f.get("skip", 0) > 0:
                    f["skip"] -= 1
                    return None
                if f["count"] > 0:
                    f["count"] -= 1
                    if f["count"] == 0:
                        self.active.remove(f)
                self.hits[name] = self.hits.get(name, 0) + 1
                return dict(f)
        return None
