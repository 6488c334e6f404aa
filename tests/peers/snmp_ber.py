"""BER pieces and UDP set-up shared by the scripted SNMP peers."""
import socket


def read_tlv(data, pos):
    """(tag, contents, position after) of the TLV at pos."""
    tag = data[pos]
    pos += 1
    length = data[pos]
    pos += 1
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    return tag, data[pos:pos + length], pos + length


def read_int(body):
    return int.from_bytes(body, "big", signed=True)


def tlv(tag, body):
    n = len(body)
    if n < 0x80:
        head = bytes([n])
    else:
        size = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(size)]) + size
    return bytes([tag]) + head + body


def integer(value):
    size = max(1, (value.bit_length() + 8) // 8)
    return tlv(0x02, value.to_bytes(size, "big", signed=True))


def elements(body):
    """The (tag, contents) pairs of a constructed TLV's contents."""
    out = []
    pos = 0
    while pos < len(body):
        tag, value, pos = read_tlv(body, pos)
        out.append((tag, value))
    return out


def oid_text(body):
    arcs = [body[0] // 40, body[0] % 40]
    value = 0
    for b in body[1:]:
        value = (value << 7) | (b & 0x7F)
        if not b & 0x80:
            arcs.append(value)
            value = 0
    return ".".join(str(a) for a in arcs)


def udp_socket(ip=None, port=0):
    """A UDP socket, bound to ip:port when ip is given."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if ip is not None:
        sock.bind((ip, port))
    return sock
