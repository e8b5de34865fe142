"""Connections: the link protocols V1 and V2 on one byte stream, chosen by the
client's first bytes, with fault injection and the journal."""

import threading
import time

from . import frames
from .frames import ENQ, STX, ACK, NAK, FILLER, V2_START, V2_ESCAPE, V2_ESC_START, V2_ESC_ESCAPE
from .links import LinkClosed, Reader
from .errors import E_BAD_LENGTH
from .wire import answer_data

INTER_BYTE_TIMEOUT = 2.0  # seconds a frame may pause between two bytes


class StuffingFault(Exception):
    pass


class Server:
    """What all connections share: the device, faults, journal and settings."""

    def __init__(self, device, faults, journal, ack_wait=2.0, filler=None):
        self.device = device
        self.faults = faults
        self.journal = journal
        self.ack_wait = ack_wait
        self.filler = filler
        self.tcp_port = 0  # the TCP listener's port, for the default announcement text
        self.lock = threading.Lock()
        self.sessions = {}
        self.next_conn = 1
        self.v1_pending = None  # an answer held for the next ENQ of any connection (control, fault)
        self.v2_last_id = 0  # the last packet id the device saw, on any connection

    def new_session(self, link):
        with self.lock:
            conn = self.next_conn
            self.next_conn += 1
            s = Session(self, link, conn)
            self.sessions[conn] = s
        return s

    def end_session(self, conn):
        with self.lock:
            self.sessions.pop(conn, None)

    def drop(self, conn=None):
        with self.lock:
            targets = [s for c, s in self.sessions.items() if conn is None or c == conn]
        for s in targets:
            s.link.close()
        return [s.conn for s in targets]

    def use_filler(self):
        if self.filler is not None:
            return self.filler
        return bool(self.device.profile.get("v1_filler"))


class Session:
    def __init__(self, server, link, conn):
        self.server = server
        self.link = link
        self.conn = conn
        self.reader = Reader(link)
        self.plain = False
        self.proto = None
        self.pending = None  # V1: the answer this client has not acknowledged
        self.v2_stored = None  # V2: (id, answer) of this client's last request

    # ---- helpers -----------------------------------------------------
    def j(self, **entry):
        entry.setdefault("conn", self.conn)
        entry.setdefault("proto", self.proto_name())
        self.server.journal.write(**entry)

    def proto_name(self):
        if self.proto == "v1" and self.plain:
            return "v1plain"
        return self.proto

    def fault(self, name, code=None):
        return self.server.faults.take(name, self.conn, code)

    def send(self, data, code=None):
        """Writes an answer, applying the drop and chunked faults."""
        drop = self.fault("drop", code)
        if drop is not None:
            cut = drop.get("after", max(1, len(data) // 2))
            self.link.send(data[:cut])
            self.j(dir="tx", kind="drop", code=code, frame=frames.hexstr(data[:cut]), fault="drop")
            time.sleep(0.05)
            self.link.close()
            raise LinkClosed("dropped by fault")
        chunked = self.fault("chunked", code)
        if chunked is not None:
            size = max(1, chunked.get("size", 1))
            gap = chunked.get("gap_ms", 20) / 1000.0
            at = chunked.get("at")
            chunks = [data[:at], data[at:]] if at is not None else [data[i:i + size] for i in range(0, len(data), size)]
            for i, chunk in enumerate(chunks):
                if i:
                    time.sleep(gap)
                self.link.send(chunk)
            return
        self.link.send(data)

    def execute(self, data):
        """Runs a request on the device unless a fault answers instead."""
        code = frames.command_code(data)
        for name in ("busy", "error"):
            f = self.fault(name, code)
            if f is not None:
                err = f.get("error", 80 if name == "busy" else 1)
                return answer_data(code if code is not None else 0, err), {
                    "code": code, "error": err, "executed": False, "fault": name}
        answer, info = self.server.device.execute(data)
        if "traceback" in info:
            self.j(dir="event", kind="internal_error", code=code, traceback=info.pop("traceback"))
        if self.proto == "v1" and len(answer) > frames.V1_MAX_DATA:
            # An answer that does not fit a V1 frame.
            answer = answer_data(code, E_BAD_LENGTH)
            info["error"] = E_BAD_LENGTH
        return answer, info

    def delay(self, code, name="delay"):
        f = self.fault(name, code)
        if f is not None:
            time.sleep(f.get("ms", 1000) / 1000.0)
            return f
        return None

    # ---- main loop ---------------------------------------------------
    def run(self):
        self.j(dir="event", kind="open", peer=str(self.link.peer))
        try:
            while True:
                b = self.reader.byte(None)
                if self.plain:
                    self.v1_plain_request(b)
                elif b == ENQ:
                    self.proto = self.proto or "v1"
                    self.v1_enq()
                elif b == STX:
                    self.proto = self.proto or "v1"
                    self.v1_request()
                elif b == V2_START:
                    self.proto = self.proto or "v2"
                    self.v2_packet()
                elif b in (ACK, NAK):
                    self.j(dir="rx", kind="ack" if b == ACK else "nak", stray=True)
                else:
                    self.j(dir="rx", kind="noise", frame="%02X" % b)
        except LinkClosed:
            pass
        finally:
            self.j(dir="event", kind="close")
            self.link.close()
            self.server.end_session(self.conn)

    # ---- V1 ----------------------------------------------------------
    def v1_enq(self):
        self.j(dir="rx", kind="enq")
        f = self.fault("pending_at_enq")
        if f is not None:
            data = bytes.fromhex(f["data"]) if f.get("data") else None
            if data is None:
                data, _ = self.server.device.execute(bytes([0xFC]))
            self.pending = data
        with self.server.lock:
            injected, self.server.v1_pending = self.server.v1_pending, None
        if injected is not None:
            self.pending = injected
        pending = self.pending
        if pending is None:
            self.link.send(bytes([NAK]))
            self.j(dir="tx", kind="nak")
            return
        self.link.send(bytes([ACK]))
        self.j(dir="tx", kind="ack", held=True)
        self.v1_deliver(pending, frames.command_code(pending), held=True)

    def v1_request(self):
        r = self.reader
        length = r.byte(INTER_BYTE_TIMEOUT)
        body = None if length is None else r.exact(length + 1, INTER_BYTE_TIMEOUT)
        if body is None:
            self.j(dir="rx", kind="bad_frame", reason="incomplete")
            return
        data, check = body[:-1], body[-1]
        frame = bytes([STX, length]) + body
        code = frames.command_code(data)
        if frames.lrc(bytes([length]) + data) != check:
            self.j(dir="rx", kind="bad_frame", reason="lrc", frame=frames.hexstr(frame), code=code)
            self.link.send(bytes([NAK]))
            self.j(dir="tx", kind="nak")
            return
        self.j(dir="rx", kind="request", code=code, data=frames.hexstr(data), frame=frames.hexstr(frame))
        for name in ("nak", "garbage"):
            f = self.fault(name, code)
            if f is not None:
                reply = bytes([NAK]) if name == "nak" else bytes([f.get("byte", 0x33)])
                self.link.send(reply)
                self.j(dir="tx", kind=name, frame=frames.hexstr(reply), fault=name, code=code, executed=False)
                return
        if self.fault("mute", code) is not None:
            self.j(dir="event", kind="mute", fault="mute", code=code, executed=False)
            return
        lost = self.fault("lost_ack", code)
        self.delay(code, "ack_delay")
        if lost is None:
            head = bytes([FILLER, ACK]) if self.server.use_filler() else bytes([ACK])
            self.link.send(head)
            self.j(dir="tx", kind="ack", frame=frames.hexstr(head))
        answer, info = self.execute(data)
        self.pending = answer
        self.delay(code)
        self.j(dir="tx", kind="answer", code=info["code"], error=info["error"], executed=info["executed"],
               data=frames.hexstr(answer), fault=info.get("fault") or ("lost_ack" if lost else None))
        self.v1_deliver(answer, code)
        if (code == 0xFE and len(data) > 1 and data[1] == 0x05 and info["error"] == 0
                and self.pending is None):
            self.plain = True
            self.j(dir="event", kind="plain_transfer", on=True)

    def v1_deliver(self, answer, code, held=False):
        """Sends an answer frame and waits for the client's ACK; the answer is
        held for the next ENQ when none comes."""
        frame = frames.v1_frame(answer)
        if self.fault("bad_lrc", code) is not None:
            frame = frame[:-1] + bytes([frame[-1] ^ 0xFF])
            self.j(dir="tx", kind="frame", frame=frames.hexstr(frame), fault="bad_lrc", code=code)
        else:
            self.j(dir="tx", kind="frame", frame=frames.hexstr(frame), code=code, held=held)
        self.send(frame, code)
        self.pending = answer
        deadline = time.monotonic() + self.server.ack_wait
        while True:
            left = deadline - time.monotonic()
            b = self.reader.byte(max(0.0, left))
            if b is None:
                self.j(dir="event", kind="ack_timeout", code=code)
                return
            if b == ACK:
                if self.fault("ignore_ack", code) is not None:
                    self.j(dir="rx", kind="ack", ignored=True, fault="ignore_ack", code=code)
                    return
                self.j(dir="rx", kind="ack", code=code)
                self.pending = None
                return
            if b == NAK:
                self.j(dir="rx", kind="nak", code=code)
                frame = frames.v1_frame(answer)
                self.j(dir="tx", kind="frame", frame=frames.hexstr(frame), code=code, repeat=True)
                self.send(frame, code)
                deadline = time.monotonic() + self.server.ack_wait
                continue
            # Anything else starts the client's next step; the answer stays held.
            self.reader.unread(b)
            return

    def v1_plain_request(self, length):
        data = self.reader.exact(length, INTER_BYTE_TIMEOUT)
        if data is None:
            self.j(dir="rx", kind="bad_frame", reason="incomplete")
            return
        code = frames.command_code(data)
        self.j(dir="rx", kind="request", code=code, data=frames.hexstr(data),
               frame=frames.hexstr(bytes([length]) + data))
        answer, info = self.execute(data)
        self.delay(code)
        self.j(dir="tx", kind="answer", code=info["code"], error=info["error"], executed=info["executed"],
               data=frames.hexstr(answer), fault=info.get("fault"))
        frame = frames.v1_plain_frame(answer)
        self.j(dir="tx", kind="frame", frame=frames.hexstr(frame), code=code)
        self.send(frame, code)
        if code == 0xFE and len(data) > 1 and data[1] == 0x06 and info["error"] == 0:
            self.plain = False
            self.j(dir="event", kind="plain_transfer", on=False)

    # ---- V2 ----------------------------------------------------------
    def v2_byte(self, raw):
        b = self.reader.byte(INTER_BYTE_TIMEOUT)
        if b is None:
            raise StuffingFault("incomplete")
        raw.append(b)
        if b == V2_START:
            self.reader.unread(b)
            raw.pop()
            raise StuffingFault("start byte inside a packet")
        if b != V2_ESCAPE:
            return b
        n = self.reader.byte(INTER_BYTE_TIMEOUT)
        if n is None:
            raise StuffingFault("incomplete")
        raw.append(n)
        if n == V2_ESC_START:
            return V2_START
        if n == V2_ESC_ESCAPE:
            return V2_ESCAPE
        raise StuffingFault("bad escape 9F %02X" % n)

    def v2_packet(self):
        raw = bytearray([V2_START])
        try:
            head = bytes([self.v2_byte(raw), self.v2_byte(raw)])
            length = int.from_bytes(head, "little")
            body = bytes(self.v2_byte(raw) for _ in range(length))
            crc = bytes([self.v2_byte(raw), self.v2_byte(raw)])
        except StuffingFault as e:
            self.j(dir="rx", kind="bad_frame", reason=str(e), frame=frames.hexstr(raw))
            return
        if frames.crc16(head + body) != int.from_bytes(crc, "little"):
            self.j(dir="rx", kind="bad_frame", reason="crc", frame=frames.hexstr(raw))
            return
        srv = self.server
        if length == 0:
            self.j(dir="rx", kind="sync", frame=frames.hexstr(raw))
            packet = frames.v2_packet(srv.v2_last_id, b"")
            self.j(dir="tx", kind="sync", id=srv.v2_last_id, frame=frames.hexstr(packet))
            self.send(packet)
            return
        if length < 2:
            self.j(dir="rx", kind="bad_frame", reason="length", frame=frames.hexstr(raw))
            return
        packet_id = int.from_bytes(body[:2], "little")
        data = body[2:]
        code = frames.command_code(data)
        stored = self.v2_stored
        repeat = stored is not None and stored[0] == packet_id
        self.j(dir="rx", kind="request", code=code, id=packet_id, data=frames.hexstr(data),
               frame=frames.hexstr(raw), repeat=repeat)
        if self.fault("mute", code) is not None:
            self.j(dir="event", kind="mute", fault="mute", code=code, executed=False)
            return
        if repeat:
            answer = stored[1]
            self.j(dir="tx", kind="answer", code=code, id=packet_id, data=frames.hexstr(answer), executed=False,
                   repeat=True, error=answer[2 if code and code > 0xFF else 1] if len(answer) > 1 else None)
        else:
            answer, info = self.execute(data)
            srv.v2_last_id = packet_id
            self.v2_stored = (packet_id, answer)
            self.delay(code)
            self.j(dir="tx", kind="answer", code=info["code"], id=packet_id, error=info["error"],
                   executed=info["executed"], data=frames.hexstr(answer), fault=info.get("fault"))
        noise = self.fault("noise", code)
        if noise is not None:
            junk = bytes.fromhex(noise.get("bytes", "00113355"))
            self.j(dir="tx", kind="noise", frame=frames.hexstr(junk), fault="noise")
            self.link.send(junk)
        stale = self.fault("stale_id", code)
        if stale is not None:
            packet = frames.v2_packet((packet_id - 1) & 0xFFFF, answer)
            self.j(dir="tx", kind="frame", id=(packet_id - 1) & 0xFFFF, frame=frames.hexstr(packet), fault="stale_id")
            self.send(packet, code)
            return
        bad = self.fault("bad_crc", code) is not None
        packet = frames.v2_packet(packet_id, answer, corrupt_crc=bad)
        self.j(dir="tx", kind="frame", id=packet_id, frame=frames.hexstr(packet), fault="bad_crc" if bad else None)
        self.send(packet, code)
