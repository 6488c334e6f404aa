#!/usr/bin/python3
"""Scripted SNMPv1/v2c UPS-MIB agent for faults snmpd cannot play.

Usage: snmp_ups_script.py IP PORT DATA [OPTION...]
DATA is a data file of tests/peers (OID TYPE VALUE, per-line and alarm rows
with ".0"). Options:
  bare          serve per-line and alarm rows in the bare row form
  ids=5,9       number the alarm rows 5, 9... instead of 1, 2...
  nolines       serve no per-line rows
  drop=OID      serve no such object (repeatable)
  bulkcap=N     answer at most N repetitions of a GETBULK
  emptyint=OID  send that object's INTEGER with no contents octets, as a
                malformed varbind (repeatable)
  both          serve per-line and alarm rows in both instance forms
  cut=N         cut every GETBULK answer to its first N varbinds
  cut=nonrep    answer a GETBULK with non-repeaters with those alone
  nobulk=drop   never answer a GETBULK
  nobulk=error  answer a GETBULK with genErr
  nonext=drop   never answer a GETNEXT
  nonext=error  answer a GETNEXT with genErr
  nobulk=error:N  answer the first N GETBULK requests with genErr, the rest
                as usual
  late=KIND:S[:FROM]  answer requests of KIND S seconds late, from the FROM-th
                request of that kind on (1); KIND: main (the main-group GET),
                probe (the one-object GET), GET (other GETs), NEXT, BULK
  lose=KIND:N[:FROM]  never answer N requests of KIND from the FROM-th on (1)
  vary          a new generation g at each main-group request: battery
                voltage, output frequency and the voltages of every line
                serve (last octet of IP) * 100 + g, battery temperature g
  shrink        with vary: in odd generations the line tables hold row 1 only
                (the line counts stay as the data file says)
  control=PATH  read PATH before each request; when it changed, its lines set
                the state:
                "silent" (answer nothing), "rows ID:N,..." (the alarm table
                holds rows ID naming well-known alarm N; "rows" alone: none),
                "present N" (upsAlarmsPresent, else the number of rows)
A request sent again with the same request id is the same request; with
control, STATE <text> is printed once a changed state is served.
Answers GET, GETNEXT and GETBULK with any community. Prints READY <port>,
then one line per request: REQ <GET|NEXT|BULK> <varbinds> <non-repeaters>
<max-repetitions> <first OID> id=<request id>.
"""
import sys

from pyasn1.codec.ber import decoder, encoder
from pysnmp.proto import api
from pysnmp.proto.rfc1905 import endOfMibView, noSuchInstance, noSuchObject

import select
import time

from snmp_ber import elements, oid_text, read_tlv, tlv, udp_socket

LINE_TABLES = ("1.3.6.1.2.1.33.1.3.3.1.", "1.3.6.1.2.1.33.1.4.4.1.", "1.3.6.1.2.1.33.1.5.3.1.")
ALARM_TABLE = "1.3.6.1.2.1.33.1.6.2.1."
ALARM_KEY = (1, 3, 6, 1, 2, 1, 33, 1, 6, 2, 1)
ALARMS_PRESENT = (1, 3, 6, 1, 2, 1, 33, 1, 6, 1, 0)
MAIN_FIRST = (1, 3, 6, 1, 2, 1, 33, 1, 1, 1, 0)
PROBE = (1, 3, 6, 1, 2, 1, 33, 1, 6, 1, 0)
# Objects that serve the generation with vary: by their OID, or by the column.
VARY_SINGLE = {(1, 3, 6, 1, 2, 1, 33, 1, 2, 5, 0), (1, 3, 6, 1, 2, 1, 33, 1, 4, 2, 0)}
VARY_GEN = (1, 3, 6, 1, 2, 1, 33, 1, 2, 7, 0)
VARY_COLUMNS = ((1, 3, 6, 1, 2, 1, 33, 1, 3, 3, 1, 3), (1, 3, 6, 1, 2, 1, 33, 1, 4, 4, 1, 2),
                (1, 3, 6, 1, 2, 1, 33, 1, 5, 3, 1, 2))
LINE_KEYS = tuple(tuple(int(x) for x in t.strip(".").split(".")) for t in LINE_TABLES)


def line_row(name):
    """The row of a per-line object (either instance form), or 0."""
    for table in LINE_KEYS:
        if name[: len(table)] == table and len(name) > len(table) + 1:
            return name[len(table) + 1]
    return 0


def key(oid):
    return tuple(int(x) for x in oid.strip(".").split("."))


def load(path, bare, ids, nolines, drops, both=False):
    objects = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            oid, kind, value = line.split(" ", 2)
            oid = oid.strip(".")
            if oid in drops:
                continue
            table = oid.startswith(LINE_TABLES) or oid.startswith(ALARM_TABLE)
            if nolines and oid.startswith(LINE_TABLES):
                continue
            parts = oid.split(".")
            if table and oid.startswith(ALARM_TABLE) and ids:
                row = int(parts[-2])
                parts[-2] = str(ids[row - 1]) if row <= len(ids) else parts[-2]
            if table and (bare or both):
                objects[tuple(int(x) for x in parts[:-1])] = (kind, value.strip('"'))
                if bare:
                    continue
            objects[tuple(int(x) for x in parts)] = (kind, value.strip('"'))
    return objects


def blank_integers(data, names):
    """The encoded response with the INTEGER values of names emptied."""
    _, message, _ = read_tlv(data, 0)
    parts = elements(message)
    pdu_tag, pdu = parts[2]
    fields = elements(pdu)
    binds = []
    for tag, bind in elements(fields[3][1]):
        (name_tag, name), (value_tag, value) = elements(bind)
        if value_tag == 0x02 and oid_text(name) in names:
            value = b""
        binds.append(tlv(tag, tlv(name_tag, name) + tlv(value_tag, value)))
    fields[3] = (fields[3][0], b"".join(binds))
    parts[2] = (pdu_tag, b"".join(tlv(t, v) for t, v in fields))
    return tlv(0x30, b"".join(tlv(t, v) for t, v in parts))


def value_of(mod, kind, value):
    if kind == "octet_str":
        return mod.OctetString(value)
    if kind == "object_id":
        return mod.ObjectIdentifier(value.strip("."))
    if kind == "counter":
        return mod.Counter(int(value)) if hasattr(mod, "Counter") else mod.Counter32(int(value))
    if kind == "uinteger":
        return mod.Gauge(int(value)) if hasattr(mod, "Gauge") else mod.Gauge32(int(value))
    return mod.Integer(int(value))


def main():
    ip, port, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    bare = "bare" in sys.argv[4:]
    nolines = "nolines" in sys.argv[4:]
    ids = []
    drops = set()
    empties = set()
    bulkcap = None
    cut = None
    nobulk = None
    nonext = None
    both = "both" in sys.argv[4:]
    vary = "vary" in sys.argv[4:]
    shrink = "shrink" in sys.argv[4:]
    refuse_bulks = None
    late = {}
    lose = {}
    octet = int(ip.split(".")[-1])
    for opt in sys.argv[4:]:
        if opt.startswith("late=") or opt.startswith("lose="):
            parts = opt[5:].split(":")
            first = int(parts[2]) if len(parts) > 2 else 1
            (late if opt.startswith("late=") else lose)[parts[0]] = (float(parts[1]), first)
        if opt.startswith("bulkcap="):
            bulkcap = int(opt[8:])
        if opt.startswith("cut="):
            cut = opt[4:]
        if opt.startswith("nobulk="):
            nobulk = opt[7:]
            if nobulk.startswith("error:"):
                refuse_bulks = int(nobulk[6:])
                nobulk = "error"
        if opt.startswith("nonext="):
            nonext = opt[7:]
        if opt.startswith("ids="):
            ids = [int(x) for x in opt[4:].split(",")]
        elif opt.startswith("drop="):
            drops.add(opt[5:].strip("."))
        elif opt.startswith("emptyint="):
            empties.add(opt[9:].strip("."))
    objects = load(path, bare, ids, nolines, drops, both)
    order = sorted(objects)
    control = None
    for opt in sys.argv[4:]:
        if opt.startswith("control="):
            control = opt[8:]
    ctl = {"text": None, "silent": False}

    def apply_control():
        """Takes the control file's state when it changed."""
        try:
            with open(control) as f:
                text = f.read()
        except OSError:
            return
        if text == ctl["text"]:
            return
        ctl["text"] = text
        lines = [line.split() for line in text.splitlines() if line.strip()]
        ctl["silent"] = any(words[0] == "silent" for words in lines)
        for words in lines:
            if words[0] != "rows":
                continue
            for k in [k for k in objects if k[: len(ALARM_KEY)] == ALARM_KEY]:
                del objects[k]
            rows = [r.split(":") for r in words[1].split(",")] if len(words) > 1 else []
            for row, alarm in rows:
                for column, value in ((2, ("object_id", "1.3.6.1.2.1.33.1.6.3." + alarm)),
                                      (3, ("uinteger", "100"))):
                    name = ALARM_KEY + (column, int(row))
                    if bare or both:
                        objects[name] = value
                    if not bare:
                        objects[name + (0,)] = value
            objects[ALARMS_PRESENT] = ("uinteger", str(len(rows)))
        for words in lines:
            if words[0] == "present":
                objects[ALARMS_PRESENT] = ("uinteger", words[1])
        order[:] = sorted(objects)
        print("STATE %s" % " | ".join(" ".join(w) for w in lines), flush=True)

    state = {"gen": 0}
    seen = {}  # request ids by kind, in order of arrival
    pending = []  # (due, datagram, peer)

    def visible(k):
        return not (shrink and state["gen"] % 2 == 1 and line_row(k) >= 2)

    def following(name):
        for k in order:
            if k > name and visible(k):
                return k
        return None

    def served(k):
        kind, value = objects[k]
        if vary:
            g = state["gen"] % 100
            if k == VARY_GEN:
                return kind, str(g)
            if k in VARY_SINGLE or any(k[: len(c)] == c for c in VARY_COLUMNS):
                return kind, str(octet * 100 + g)
        return kind, value

    def number(kind, reqid):
        ids = seen.setdefault(kind, [])
        if reqid not in ids:
            ids.append(reqid)
        return ids.index(reqid) + 1

    sock = udp_socket(ip, port)
    print("READY %d" % sock.getsockname()[1], flush=True)
    while True:
        if control:
            apply_control()
        now = time.monotonic()
        for item in [p for p in pending if p[0] <= now]:
            pending.remove(item)
            sock.sendto(item[1], item[2])
        wait = min((p[0] for p in pending), default=now + (0.1 if control else 1.0)) - now
        if not select.select([sock], [], [], max(0.0, wait))[0]:
            continue
        data, peer = sock.recvfrom(65535)
        try:
            version = int(api.decodeMessageVersion(data))
            mod = api.protoModules[version]
            request, _ = decoder.decode(data, asn1Spec=mod.Message())
        except Exception:
            continue
        pdu = mod.apiMessage.getPDU(request)
        response = mod.apiMessage.getResponse(request)
        reply = mod.apiMessage.getPDU(response)
        binds = [(tuple(o), v) for o, v in mod.apiPDU.getVarBinds(pdu)]
        v1 = version == api.protoVersion1
        out = []
        error = 0
        if pdu.isSameTypeWith(mod.GetRequestPDU()):
            kind = "GET"
            reqid = int(mod.apiPDU.getRequestID(pdu))
            if binds and binds[0][0] == MAIN_FIRST and len(binds) > 1:
                kind = "main"
                if number(kind, reqid) == len(seen[kind]) and reqid not in state.get("genids", ()):
                    state.setdefault("genids", set()).add(reqid)
                    state["gen"] += 1
            elif len(binds) == 1 and binds[0][0] == PROBE:
                kind = "probe"
            for n, (name, _) in enumerate(binds):
                if name in objects and visible(name):
                    out.append((name, value_of(mod, *served(name))))
                elif v1:
                    error = n + 1
                    break
                else:
                    exists = any(k[: len(name) - 1] == name[:-1] for k in order)
                    out.append((name, noSuchInstance if exists else noSuchObject))
            info = "%d 0 0" % len(binds)
        elif pdu.isSameTypeWith(mod.GetNextRequestPDU()):
            kind = "NEXT"
            for n, (name, _) in enumerate(binds):
                k = following(name)
                if k is not None:
                    out.append((k, value_of(mod, *served(k))))
                elif v1:
                    error = n + 1
                    break
                else:
                    out.append((name, endOfMibView))
            info = "%d 0 0" % len(binds)
            if nonext == "error":
                error = len(binds) and 1
                out = []
        elif not v1 and pdu.isSameTypeWith(mod.GetBulkRequestPDU()):
            kind = "BULK"
            non = max(0, min(int(mod.apiBulkPDU.getNonRepeaters(pdu)), len(binds)))
            reps = max(0, int(mod.apiBulkPDU.getMaxRepetitions(pdu)))
            info = "%d %d %d" % (len(binds), non, reps)
            if bulkcap is not None:
                reps = min(reps, bulkcap)
            for name, _ in binds[:non]:
                k = following(name)
                out.append((k, value_of(mod, *served(k))) if k else (name, endOfMibView))
            names = [name for name, _ in binds[non:]]
            for _ in range(reps if names else 0):
                for i, name in enumerate(names):
                    k = following(name) if name else None
                    if k:
                        out.append((k, value_of(mod, *served(k))))
                        names[i] = k
                    else:
                        out.append((name, endOfMibView))
            if cut == "nonrep" and non > 0:
                out = out[:non]
            elif cut is not None and cut != "nonrep":
                out = out[: int(cut)]
            if nobulk == "error" and (refuse_bulks is None
                                      or number("BULK", int(mod.apiPDU.getRequestID(pdu))) <= refuse_bulks):
                error = len(binds) and 1
                out = []
        else:
            continue
        first = ".".join(str(x) for x in binds[0][0]) if binds else "-"
        reqid = int(mod.apiPDU.getRequestID(pdu))
        shown = "GET" if kind in ("main", "probe") else kind
        print("REQ %s %s %s id=%d" % (shown, info, first, reqid), flush=True)
        nth = number(kind, reqid)
        if ctl["silent"]:
            continue
        if kind in lose and lose[kind][1] <= nth < lose[kind][1] + lose[kind][0]:
            continue
        if kind == "BULK" and nobulk == "drop":
            continue
        if kind == "NEXT" and nonext == "drop":
            continue
        if error and (kind == "BULK" or (kind == "NEXT" and nonext == "error")):
            mod.apiPDU.setErrorStatus(reply, 5)
            mod.apiPDU.setErrorIndex(reply, error)
            mod.apiPDU.setVarBinds(reply, mod.apiPDU.getVarBinds(pdu))
        elif error:
            mod.apiPDU.setErrorStatus(reply, 2)
            mod.apiPDU.setErrorIndex(reply, error)
            mod.apiPDU.setVarBinds(reply, mod.apiPDU.getVarBinds(pdu))
        else:
            mod.apiPDU.setVarBinds(reply, out)
        encoded = encoder.encode(response)
        if empties and not error:
            encoded = blank_integers(encoded, empties)
        if kind in late and nth >= late[kind][1]:
            pending.append((time.monotonic() + late[kind][0], encoded, peer))
            continue
        sock.sendto(encoded, peer)


if __name__ == "__main__":
    main()
