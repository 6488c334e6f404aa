#!/bin/bash
# Instructions per SNMP poll cycle (main group and follow-up of every unit,
# SNMPv2c) of the station's SNMP threads (the layer's I/O thread and the
# poller) and of floor_snmp, counted by callgrind: independent of the
# machine's load. Each program runs twice, with 2 and with 4 measured
# cycles; the difference over 2 is one cycle (start-up and warm-up cancel).
# Both poll the fleet of bench_fleet (seed 1, three-phase every 10th unit,
# alarms on every 25th, bare rows on every 7th), with long time-outs, as
# the programs run some 50 times slower under callgrind.
#
# Usage: bench/snmp_poll/callgrind.sh [BUILD_DIR (build)] [UNITS (1000)]
# Prints the per-cycle counts and their ratio. The callgrind files go to a
# temporary directory, removed at the end unless KEEP=1 (then it is named).
set -euo pipefail

build=${1:-build}
units=${2:-1000}
work=$(mktemp -d "${TMPDIR:-/tmp}/snmp_callgrind-XXXXXX")
fleet_pid=
cleanup()
{
    [ -n "$fleet_pid" ] && kill "$fleet_pid" 2>/dev/null || true
    if [ "${KEEP:-0}" = 1 ]; then
        echo "callgrind files kept in $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

station_ir()
{
    local cycles=$1
    valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$work/st$cycles.%p" \
        "$build/bench/snmp_poll/bench_snmp_poll" --units "$units" --cycles "$cycles" --shape fleet \
        --base 127.21.0.1 --port 16200 --timeout 30 --pause 2000 >"$work/st$cycles.log" 2>&1
    # Every thread but the main one (thread 1: set-up and the wait loop).
    local sum=0 f n
    for f in "$work"/st"$cycles".*-*; do
        case "$f" in *-01) continue ;; esac
        n=$(sed -n 's/^summary: //p' "$f")
        sum=$((sum + n))
    done
    echo "$sum"
}

floor_ir()
{
    local cycles=$1
    TMPDIR=$work valgrind --tool=callgrind --callgrind-out-file="$work/fl$cycles.out" \
        "$build/bench/floor_snmp/floor_snmp" --units "$units" --base 127.22.0.1 --port 16300 \
        --cycles "$cycles" --warmup 1 --period 20 --timeout 30000 --retries 1 --followup bulk \
        >"$work/fl$cycles.log" 2>&1
    sed -n 's/^summary: //p' "$work/fl$cycles.out"
}

s2=$(station_ir 2)
s4=$(station_ir 4)
grep -h '^cycle' "$work"/st4.log || true

"$build/bench/upsfleet" --units "$units" --base 127.22.0.1 --snmp-port 16300 --community public --seed 1 \
    --three-phase-every 10 --alarm-every 25 --bare-every 7 --steady --quiet --duration 3000 \
    >"$work/fleet.log" 2>&1 &
fleet_pid=$!
for _ in $(seq 60); do
    grep -q 'upsfleet ready' "$work/fleet.log" && break
    sleep 1
done
f2=$(floor_ir 2)
f4=$(floor_ir 4)
grep -h '^floor_snmp cycle\|^FLOOR' "$work"/fl4.log || true

station=$(((s4 - s2) / 2))
floor=$(((f4 - f2) / 2))
echo "station SNMP threads: $station instructions per cycle (runs: $s2, $s4)"
echo "floor_snmp:           $floor instructions per cycle (runs: $f2, $f4)"
awk -v s="$station" -v f="$floor" 'BEGIN { printf "station/floor: %.2fx\n", s / f }'
