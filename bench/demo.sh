#!/usr/bin/env bash
# make demo [PROTOCOL=snmp|modbus]: about 20 simulated UPS units on loopback and
# the station watching them from a throw-away program directory. Units from
# 127.0.10.1, SNMP on UDP 16161, traps on UDP 16162, Modbus/TCP on 15020;
# DEMO_BASE, DEMO_UNITS, DEMO_SNMP_PORT, DEMO_TRAP_PORT, DEMO_MODBUS_PORT change them.
# The station gets a temporary directory of its own, so it runs beside another.
set -euo pipefail

protocol="${1:-snmp}"
case "$protocol" in
snmp | modbus) ;;
*)
    echo "usage: bench/demo.sh [snmp|modbus]" >&2
    exit 2
    ;;
esac

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${BUILD:-$here/../build}"
fleet="$build/bench/upsfleet"
station="$build/quorvalent"
python=/usr/bin/python3

# Where the demo runs; each can be set (make demo DEMO_BASE=... DEMO_SNMP_PORT=...).
units="${DEMO_UNITS:-20}"
base="${DEMO_BASE:-127.0.10.1}"
snmp_port="${DEMO_SNMP_PORT:-16161}"
trap_port="${DEMO_TRAP_PORT:-16162}"
modbus_port="${DEMO_MODBUS_PORT:-15020}"

echo "demo: $units simulated units ($protocol) on addresses from $base"
if [ "$protocol" = snmp ]; then
    echo "demo: SNMP on UDP port $snmp_port, traps to the station on 127.0.0.1 UDP port $trap_port"
else
    echo "demo: Modbus/TCP on TCP port $modbus_port, traps to the station on 127.0.0.1 UDP port $trap_port"
fi

# The ports must be free on every unit's address, and the trap port on 127.0.0.1.
"$python" - "$protocol" "$base" "$units" "$snmp_port" "$trap_port" "$modbus_port" <<'PY' || exit 1
import ipaddress
import socket
import sys

protocol, base, units = sys.argv[1], ipaddress.IPv4Address(sys.argv[2]), int(sys.argv[3])
snmp, trap, modbus = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])

def check(host, port, kind, what, var):
    s = socket.socket(socket.AF_INET, kind)
    try:
        s.bind((host, port))
    except OSError as e:
        sys.exit("demo: %s port %s:%d is not free (%s); choose another with %s=..."
                 % (what, host, port, e.strerror, var))
    finally:
        s.close()

check("127.0.0.1", trap, socket.SOCK_DGRAM, "trap (UDP)", "DEMO_TRAP_PORT")
address = int(base)
for _ in range(units):
    while address & 0xFF in (0, 255):  # the simulator skips these too
        address += 1
    host = str(ipaddress.IPv4Address(address))
    address += 1
    if protocol == "snmp":
        check(host, snmp, socket.SOCK_DGRAM, "SNMP (UDP)", "DEMO_SNMP_PORT")
    else:
        check(host, modbus, socket.SOCK_STREAM, "Modbus/TCP", "DEMO_MODBUS_PORT")
PY

for f in "$fleet" "$station"; do
    [ -x "$f" ] || { echo "missing $f: run 'make build' first" >&2; exit 1; }
done

home="$(mktemp -d /tmp/quorvalent-demo-XXXXXX)"
fleet_pid=""
cleanup() {
    if [ -n "$fleet_pid" ] && kill -0 "$fleet_pid" 2>/dev/null; then
        kill "$fleet_pid"
        wait "$fleet_pid" 2>/dev/null || true
    fi
    rm -rf "$home"
}
trap cleanup EXIT

# The station's settings and device list.
if [ "$protocol" = snmp ]; then protocol_type=0; else protocol_type=1; fi
cat > "$home/param.ini" <<INI
[General]
protocol_type=$protocol_type
snmp_port_poll=$snmp_port
snmp_port_trace=$trap_port
msgVersion=2
snmp_community=public
retries=1
timeout=1
tcp_port=$modbus_port
tcp_poll_sec=5
INI
chmod 600 "$home/param.ini"

"$python" - "$home/device.db" "$base" "$units" <<'PY'
import ipaddress
import sqlite3
import sys

path, base, units = sys.argv[1], ipaddress.IPv4Address(sys.argv[2]), int(sys.argv[3])
db = sqlite3.connect(path)
db.execute("create table if not exists device(ip varchar,name varchar,level INTEGER,"
           "protocol INTEGER,port INTEGER,pointx INTEGER,pointy INTEGER)")
address = int(base)
rows = []
for i in range(1, units + 1):
    while address & 0xFF in (0, 255):  # the simulator skips these too
        address += 1
    ip = str(ipaddress.IPv4Address(address))
    address += 1
    rows.append((ip, "UPS-%04d" % i, 0, 1, 0, 60 + (i - 1) % 5 * 140, 60 + (i - 1) // 5 * 110))
db.executemany("insert into device values (?,?,?,?,?,?,?)", rows)
db.commit()
db.close()
PY

# What happens on the bench: unit 7 comes and goes, a few alarms rise and clear.
cat > "$home/fleet.script" <<'SCRIPT'
every 90s after 30s unit 7 silent
every 90s after 60s unit 7 back
at 20s unit 3 alarm add 2
at 80s unit 3 alarm clear 2
every 120s after 45s unit 12 alarm add 16
every 120s after 105s unit 12 alarm clear 16
at 40s unit 18 set temperature -5
SCRIPT

fleet_args=(--units "$units" --base "$base" --three-phase-every 5 --alarm-every 6 --bare-every 4
    --trap-port "$trap_port" --script "$home/fleet.script" --pidfile "$home/upsfleet.pid")
if [ "$protocol" = snmp ]; then
    fleet_args+=(--snmp-port "$snmp_port")
else
    fleet_args+=(--modbus-port "$modbus_port")
fi
"$fleet" "${fleet_args[@]}" > "$home/upsfleet.log" 2>&1 &
fleet_pid=$!
for _ in $(seq 100); do
    grep -q "upsfleet ready" "$home/upsfleet.log" 2>/dev/null && break
    kill -0 "$fleet_pid" 2>/dev/null || { cat "$home/upsfleet.log" >&2; exit 1; }
    sleep 0.1
done

echo "demo: log in $home/upsfleet.log"
# One station runs per temporary directory: the demo's own lets it run beside
# a station already running on this machine.
mkdir -p "$home/tmp"
echo "demo: the station runs with a temporary directory of its own (TMPDIR=$home/tmp),"
echo "demo: so it starts beside any other station of this machine"
echo "demo: log in as admin (initial password 100000 unless the build changed it)"
TMPDIR="$home/tmp" QUORVALENT_HOME="$home" "$station" || true
