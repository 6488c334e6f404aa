#!/usr/bin/python3
# pass script for snmpd: records every SET as one line "OID TYPE VALUE" in
# the file given as first argument, and answers GETs of the recorded objects
# with their last value.
import sys


def main():
    log = sys.argv[1]
    args = sys.argv[2:]
    if len(args) >= 4 and args[0] == "-s":
        oid, kind, value = args[1], args[2], " ".join(args[3:])
        with open(log, "a") as f:
            f.write("%s %s %s\n" % (oid, kind, value))
        return
    if len(args) >= 2 and args[0] == "-g":
        try:
            with open(log) as f:
                lines = [l.split(" ", 2) for l in f.read().splitlines()]
        except OSError:
            lines = []
        for oid, kind, value in reversed(lines):
            if oid == args[1]:
                print(oid)
                print(kind)
                print(value)
                return
    # getnext and unknown objects: nothing


if __name__ == "__main__":
    main()
