"""The control interface: line-based JSON over TCP. Each request line is one
JSON object with a "cmd" key; each answer line is one JSON object with "ok"."""

import datetime
import json
import socket
import threading

from . import profile as profiles
from .faults import normalise
from .handlers import CONTROLS


class Control:
    def __init__(self, server, make_device):
        self.server = server
        self.make_device = make_device

    def handle(self, req):
        cmd = req.get("cmd")
        srv = self.server
        dev = srv.device
        if cmd == "ping":
            return {}
        if cmd == "fault":
            f = dict(req)
            f.pop("cmd")
            return {"fault": srv.faults.add(f)}
        if cmd == "clear_faults":
            srv.faults.clear()
            return {}
        if cmd == "faults":
            return {"faults": srv.faults.list(), "hits": dict(srv.faults.hits)}
        if cmd == "state":
            return {"state": dev.snapshot()}
        if cmd == "set":
            return self.set(dev, req)
        if cmd == "table":
            t, r, f = int(req["table"]), int(req.get("row", 1)), int(req["field"])
            with dev.lock:
                if "value" in req:
                    dev.tables.set_value(t, r, f, req["value"])
                return {"value": dev.tables.value(t, r, f)}
        if cmd == "register":
            with dev.lock:
                kind = req.get("kind", "cash")
                regs = dev.cash if kind == "cash" else dev.ops
                n = int(req["number"])
                if "value" in req:
                    regs[n] = int(req["value"])
                return {"value": regs.get(n, 0)}
        if cmd == "printed":
            with dev.lock:
                return {"printed": list(dev.printed)}
        if cmd == "executed":
            with dev.lock:
                return {"executed": {"%X" % k: v for k, v in dev.executed.items()}}
        if cmd == "connections":
            with srv.lock:
                return {"connections": sorted(srv.sessions)}
        if cmd == "drop":
            return {"dropped": srv.drop(req.get("conn"))}
        if cmd == "pending":
            with srv.lock:
                srv.v1_pending = bytes.fromhex(req["data"]) if req.get("data") else None
            return {}
        if cmd == "mark":
            srv.journal.write(dir="event", kind="mark", text=str(req.get("text", "")))
            return {}
        if cmd == "reset":
            srv.device = self.make_device()
            srv.v1_pending = None
            srv.v2_last_id = 0
            with srv.lock:
                for session in srv.sessions.values():
                    session.v2_stored = None
                    session.pending = None
            return {}
        if cmd == "announce":
            return self.announce(srv, dev, req)
        if cmd in CONTROLS:
            with dev.lock:
                return CONTROLS[cmd](dev, req)
        raise ValueError("unknown command %r" % cmd)

    @staticmethod
    def announce(srv, dev, req):
        """One announcement datagram, always to the loopback address, on the port the test names."""
        port = int(req["port"])
        if not 0 < port < 65536:
            raise ValueError("bad port %r" % port)
        text = req.get("text")
        if text is None:
            text = "KKT SN %s; IP %s; port %d" % (req.get("serial", dev.profile["serial_number"]),
                                                  req.get("ip", "127.0.0.1"), int(req.get("tcp_port", srv.tcp_port)))
        data = bytes.fromhex(req["data"]) if "data" in req else text.encode("utf-8")
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(data, ("127.0.0.1", port))
        srv.journal.write(dir="event", kind="announce", port=port, data=data.hex().upper())
        return {"sent": data.decode("utf-8", errors="replace"), "bytes": len(data)}

    @staticmethod
    def set(dev, req):
        with dev.lock:
            for key, value in req.items():
                if key == "cmd":
                    continue
                if key == "clock":
                    dev.set_clock(datetime.datetime.strptime(value, "%Y-%m-%d %H:%M:%S"))
                elif key == "profile":
                    dev.profile = profiles.merge(dev.profile, value)
                elif key == "session_open":
                    dev.session_open = bool(value)
                    if dev.session_open and dev.session_opened_at is None:
                        dev.session_opened_at = dev.now()
                elif key in ("session_expired", "ecr_flags", "busy_left", "submode_forced", "session_number",
                             "document_number", "service_password", "tax_password"):
                    setattr(dev, key, value)
                elif key == "paper":
                    dev.submode_forced = {"present": None, "passive_absent": 1, "active_absent": 2,
                                          "after_absent": 3}[value]
                elif key == "fs":
                    for k, v in value.items():
                        setattr(dev.fs, k, v)
                else:
                    raise ValueError("unknown setting %r" % key)
        return {}

    def serve_client(self, conn):
        f = conn.makefile("rwb")
        try:
            for line in f:
                line = line.strip()
                if not line:
                    continue
                try:
                    req = json.loads(line)
                    out = self.handle(req)
                    out["ok"] = True
                except Exception as e:  # the answer carries every failure
                    out = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
                f.write((json.dumps(out, ensure_ascii=False) + "\n").encode("utf-8"))
                f.flush()
        except OSError:
            pass
        finally:
            conn.close()

    def listen(self, host, port):
        sock = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((host, port))
        sock.listen(8)

        def loop():
            while True:
                try:
                    conn, _ = sock.accept()
                except OSError:
                    return
                threading.Thread(target=self.serve_client, args=(conn,), daemon=True).start()

        threading.Thread(target=loop, daemon=True).start()
        return sock.getsockname()[1]


def normalise_fault(f):
    return normalise(f)
