#!/usr/bin/python3
"""Scripted raw Modbus/TCP unit: fixed register image, replies shaped by MODE.

Usage: modbus_raw.py PORT MODE IP [IP...]
MODE: normal  - one write per reply
      split   - every reply in three writes (5 bytes, 15 bytes, rest)
      merge   - replies 0+1 and 2+3 of a cycle sent together in one write
      straddle- every write ends 5 bytes short; they lead the next write
      oversize- first connection: after four replies, a frame of length 300
      silent  - first connection: four replies, then silence; later: silence
      reset   - first connection: reset (RST) on the first write request
      exception - every read answered with exception 2 (illegal address)
      exception6 - every read answered with exception 6 (busy)
      empty   - every read answered with a frame of no data (unit, function)
      zerocount - every read answered with a byte count of 0
      noreadings - the readings request answered with exception 2
      stops   - first connection: four replies, then only exceptions
      wrongtid - every reply under the request's transaction id + 7
      otherunit - every reply from unit id 2
      badproto - every reply with protocol id 1
      late    - every reply held back until the next request of its kind
                (a poll cycle later), then sent under its own id
      writeexception - writes answered with exception 4 (device failure)
      nowrite - writes never answered
Prints READY <port>, CONNECT <ip> <n>, CLOSED <ip> <n>, RECV <ip> <hex of
the request without its transaction id>, WRITE <ip> <address> <value>.
"""
import asyncio
import resource
import socket
import struct
import sys

IDENT = ["RawMaker-ABCDEFGHIJKLMNOPQRSTUV", "RawModel 3000", "UPS-FW 2.07", "4 servers",
         "Agent 5.1", "機房-A", "Hall 7"]
SIZES = [16, 32, 32, 32, 32, 32, 16]
VALUES = [1000 + k for k in range(73)]
VALUES[5] = 0xFFF6  # -10 (0.1 A)
VALUES[6] = 0xFFFB  # -5 degrees
BITS = bytes([0x81, 0x00, 0x10, 0x00, 0x00, 0x01])


def ident_registers():
    regs = []
    for text, size in zip(IDENT, SIZES):
        raw = text.encode("utf-8")[: size * 2].ljust(size * 2, b"\0")
        regs += [(raw[i] << 8) | raw[i + 1] for i in range(0, len(raw), 2)]
    return regs


IR = {}
for k, v in enumerate(VALUES):
    IR[0x0101 + k] = v
for k, v in enumerate(ident_registers()):
    IR[0x0201 + k] = v


def reply(req):
    tid, fn = req[0:2], req[7]
    addr = int.from_bytes(req[8:10], "big")
    qty = int.from_bytes(req[10:12], "big")
    if fn == 4:
        data = b"".join(IR.get(addr + i, 0).to_bytes(2, "big") for i in range(qty))
    elif fn == 2:
        data = BITS[: (qty + 7) // 8]
    elif fn == 6:
        return req[:12]
    else:
        return tid + b"\0\0\0\x03" + bytes([req[6], fn | 0x80, 1])
    pdu = bytes([req[6], fn, len(data)]) + data
    return tid + b"\0\0" + len(pdu).to_bytes(2, "big") + pdu


class Unit:
    def __init__(self, ip, mode):
        self.ip, self.mode, self.connections = ip, mode, 0

    async def serve(self, reader, writer):
        self.connections += 1
        n = self.connections
        writer.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        print(f"CONNECT {self.ip} {n}", flush=True)
        answered, held, tail, late = 0, b"", b"", {}
        try:
            while True:
                req = await reader.readexactly(12)
                print(f"RECV {self.ip} {req[2:].hex()}", flush=True)
                if req[7] == 6:
                    print(f"WRITE {self.ip} {int.from_bytes(req[8:10], 'big')} "
                          f"{int.from_bytes(req[10:12], 'big')}", flush=True)
                out = reply(req)
                mode = self.mode
                if req[7] == 6 and mode == "nowrite":
                    continue
                if req[7] == 6 and mode == "writeexception":
                    out = req[0:2] + b"\0\0\0\x03" + bytes([req[6], 0x86, 4])
                if mode == "wrongtid":
                    out = ((int.from_bytes(out[0:2], "big") + 7) & 0xFFFF).to_bytes(2, "big") + out[2:]
                elif mode == "otherunit":
                    out = out[:6] + b"\x02" + out[7:]
                elif mode == "badproto":
                    out = out[:2] + b"\0\x01" + out[4:]
                elif mode == "late":
                    key = req[7:10]
                    out, late[key] = late.get(key, b""), out
                    if out:
                        writer.write(out)
                        await writer.drain()
                    continue
                if mode == "reset" and n == 1 and req[7] == 6:
                    sock = writer.get_extra_info("socket")
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    writer.transport.abort()
                    break
                if mode == "silent" and (n > 1 or answered >= 4):
                    continue
                if mode == "oversize" and n == 1 and answered >= 4:
                    writer.write(b"\0\0\0\0\x01\x2c\x01\x04" + b"\x55" * 20)
                    await writer.drain()
                    continue
                fn = req[7]
                if fn in (2, 4) and (
                        mode in ("exception", "exception6", "empty", "zerocount")
                        or (mode == "noreadings" and req[8:10] == b"\x01\x01")
                        or (mode == "stops" and (n > 1 or answered >= 4))):
                    head = req[0:2] + b"\0\0"
                    if mode == "empty":
                        out = head + b"\0\x02" + bytes([req[6], fn])
                    elif mode == "zerocount":
                        out = head + b"\0\x03" + bytes([req[6], fn, 0])
                    else:
                        code = 6 if mode == "exception6" else 2
                        out = head + b"\0\x03" + bytes([req[6], fn | 0x80, code])
                    writer.write(out)
                    await writer.drain()
                    continue
                answered += 1
                if mode == "split":
                    for piece in (out[:5], out[5:20], out[20:]):
                        writer.write(piece)
                        await writer.drain()
                        await asyncio.sleep(0.15)
                elif mode == "merge" and req[7] == 4 and req[8:10] in (b"\x02\x01", b"\x01\x01"):
                    held = out
                elif mode == "merge" and held:
                    writer.write(held + out)
                    held = b""
                    await writer.drain()
                elif mode == "straddle":
                    data = tail + out
                    writer.write(data[:-5])
                    tail = data[-5:]
                    await writer.drain()
                else:
                    writer.write(out)
                    await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            print(f"CLOSED {self.ip} {n}", flush=True)
            writer.close()


async def main():
    port, mode, ips = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    # A listener and a connection per unit.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = 2 * len(ips) + 64
    if hard != resource.RLIM_INFINITY:
        want = min(want, hard)
    if soft != resource.RLIM_INFINITY and soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    servers = []
    for ip in ips:
        unit = Unit(ip, mode)
        servers.append(await asyncio.start_server(unit.serve, ip, port, reuse_address=True))
    print(f"READY {port}", flush=True)
    await asyncio.gather(*(s.serve_forever() for s in servers))


if __name__ == "__main__":
    asyncio.run(main())
