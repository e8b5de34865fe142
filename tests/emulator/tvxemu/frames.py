"""Link-level framing of both device protocols.

V1: requests STX LEN DATA LRC, answers [FF] ACK STX LEN DATA LRC; LRC is the
exclusive or of LEN and the data bytes. In plain transfer only LEN DATA.
V2: packets 8F LEN(2) ID(2) DATA CRC(2), everything after the start byte
byte-stuffed (8F -> 9F 81, 9F -> 9F 83), CRC-16/CCITT-FALSE over LEN, ID and
DATA before stuffing, low byte first.
"""

ENQ = 0x05
STX = 0x02
ACK = 0x06
NAK = 0x15
FILLER = 0xFF

V2_START = 0x8F
V2_ESCAPE = 0x9F
V2_ESC_START = 0x81
V2_ESC_ESCAPE = 0x83

V1_MAX_DATA = 255  # LEN is one byte


def lrc(data, start=0):
    value = start
    for b in data:
        value ^= b
    return value & 0xFF


def v1_frame(data):
    """STX LEN DATA LRC for up to 255 data bytes."""
    data = bytes(data)
    if len(data) > V1_MAX_DATA:
        raise ValueError("V1 frame data too long: %d" % len(data))
    body = bytes([len(data)]) + data
    return bytes([STX]) + body + bytes([lrc(body)])


def v1_plain_frame(data):
    data = bytes(data)
    if len(data) > V1_MAX_DATA:
        raise ValueError("V1 plain frame data too long: %d" % len(data))
    return bytes([len(data)]) + data


def crc16(data, start=0xFFFF):
    """CRC-16/CCITT-FALSE, bit by bit (polynomial 0x1021, no reflection)."""
    crc = start
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            if crc & 0x8000:
                crc = ((crc << 1) ^ 0x1021) & 0xFFFF
            else:
                crc = (crc << 1) & 0xFFFF
    return crc


def stuff(data):
    out = bytearray()
    for b in data:
        if b == V2_START:
            out += bytes([V2_ESCAPE, V2_ESC_START])
        elif b == V2_ESCAPE:
            out += bytes([V2_ESCAPE, V2_ESC_ESCAPE])
        else:
            out.append(b)
    return bytes(out)


class StuffingError(ValueError):
    pass


def unstuff(data):
    out = bytearray()
    i = 0
    n = len(data)
    while i < n:
        b = data[i]
        if b == V2_START:
            raise StuffingError("unescaped start byte inside a packet")
        if b == V2_ESCAPE:
            if i + 1 >= n:
                raise StuffingError("packet ends with an escape byte")
            nxt = data[i + 1]
            if nxt == V2_ESC_START:
                out.append(V2_START)
            elif nxt == V2_ESC_ESCAPE:
                out.append(V2_ESCAPE)
            else:
                raise StuffingError("bad escape pair 9F %02X" % nxt)
            i += 2
        else:
            out.append(b)
            i += 1
    return bytes(out)


def v2_body(packet_id, data):
    """Unstuffed LEN ID DATA of a packet."""
    data = bytes(data)
    length = len(data) + 2
    if length > 0xFFFF:
        raise ValueError("V2 packet too long")
    return length.to_bytes(2, "little") + (packet_id & 0xFFFF).to_bytes(2, "little") + data


def v2_packet(packet_id, data, corrupt_crc=False):
    body = v2_body(packet_id, data)
    crc = crc16(body)
    if corrupt_crc:
        crc ^= 0x5A5A
    return bytes([V2_START]) + stuff(body + crc.to_bytes(2, "little"))


SYNC_PACKET = bytes([V2_START, 0x00, 0x00, 0x0F, 0x1D])


def hexstr(data):
    return bytes(data).hex().upper()


def command_code(data):
    """The command code of request or answer data: one byte, or FF and a
    second byte (0xFF00 + second byte). None when there is not enough."""
    if not data:
        return None
    if data[0] == 0xFF:
        if len(data) < 2:
            return None
        return 0xFF00 | data[1]
    return data[0]
