#!/usr/bin/python3
"""UDP relay in front of an SNMP agent that shows the engine ID of every
SNMPv3 message a manager sends.

Usage: snmp_v3_relay.py IP PORT AGENT_IP AGENT_PORT [drop-foreign=HEX]
Forwards every datagram from a manager to the agent and the agent's answers
back to that manager. Prints READY <port>, then one line per SNMPv3 message
from a manager: V3 <engine ID in hex, or - when empty> <flags> <msgID>
<boots> <time>, and one per SNMPv3 message from the agent: AGENT <engine ID>
<flags> <msgID> <boots> <time>.
drop-foreign=HEX drops messages to a non-empty engine ID other than HEX, as
agents do that never report an unknown engine.
"""
import select
import sys

from snmp_ber import read_tlv, udp_socket


def v3_header(data):
    """(engine ID, flags, msgID, boots, time) of an SNMPv3 message, or None."""
    try:
        tag, message, _ = read_tlv(data, 0)
        if tag != 0x30:
            return None
        _, version, pos = read_tlv(message, 0)
        if int.from_bytes(version, "big") != 3:
            return None
        _, header, pos = read_tlv(message, pos)
        _, msgid, hpos = read_tlv(header, 0)
        _, _, hpos = read_tlv(header, hpos)
        _, flags, _ = read_tlv(header, hpos)
        _, params, _ = read_tlv(message, pos)
        _, usm, _ = read_tlv(params, 0)
        _, engine, upos = read_tlv(usm, 0)
        _, boots, upos = read_tlv(usm, upos)
        _, time, _ = read_tlv(usm, upos)
        return (engine, flags[0] if flags else 0, int.from_bytes(msgid, "big"),
                int.from_bytes(boots, "big"), int.from_bytes(time, "big"))
    except (IndexError, ValueError):
        return None


def main():
    ip, port = sys.argv[1], int(sys.argv[2])
    agent = (sys.argv[3], int(sys.argv[4]))
    keep = None
    for opt in sys.argv[5:]:
        if opt.startswith("drop-foreign="):
            keep = bytes.fromhex(opt[13:])
    front = udp_socket(ip, port)
    back = udp_socket(ip, 0)
    print("READY %d" % front.getsockname()[1], flush=True)
    manager = None
    while True:
        ready, _, _ = select.select([front, back], [], [])
        if front in ready:
            data, manager = front.recvfrom(65535)
            header = v3_header(data)
            if header is not None:
                engine, flags = header[0], header[1]
                print("V3 %s %d %d %d %d" % ((engine.hex() or "-",) + header[1:]), flush=True)
                if keep is not None and engine and engine != keep:
                    continue
            back.sendto(data, agent)
        if back in ready:
            data, _ = back.recvfrom(65535)
            header = v3_header(data)
            if header is not None:
                print("AGENT %s %d %d %d %d" % ((header[0].hex() or "-",) + header[1:]), flush=True)
            if manager is not None:
                front.sendto(data, manager)


if __name__ == "__main__":
    main()
