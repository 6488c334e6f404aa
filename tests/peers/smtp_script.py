#!/usr/bin/python3
"""Scripted SMTP peer: plays a fixed dialogue and records what the client sent.

The script (JSON) is a list of steps, played once per connection:
  {"send": TEXT}   write TEXT as it is (split replies are several sends)
  {"pause": SEC}   sleep
  {"recv": 1}      read one line from the client
  {"data": 1}      read message lines up to the lone "."
  {"close": 1}     close the connection
  {"flood": SEC}   write "x" without a line end for SEC seconds (or until
                   the client closes)
After the script, lines still sent by the client are read until it closes.
Every record goes to the log (JSON lines); "end" closes each connection.
Prints "READY <port>" once listening on 127.0.0.1.
"""

import argparse
import json
import socket
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--connections", type=int, default=1)
    args = parser.parse_args()

    with open(args.script) as f:
        steps = json.load(f)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print("READY %d" % listener.getsockname()[1], flush=True)

    log = open(args.log, "a")

    def record(conn, kind, line=b""):
        log.write(json.dumps({"conn": conn, "kind": kind, "line": line.decode("latin-1")}) + "\n")
        log.flush()

    for n in range(args.connections):
        sock, _ = listener.accept()
        sock.settimeout(60)
        reader = sock.makefile("rb")
        record(n, "connect")
        closed = False
        try:
            for step in steps:
                if "send" in step:
                    sock.sendall(step["send"].encode("utf-8"))
                elif "pause" in step:
                    time.sleep(step["pause"])
                elif "recv" in step:
                    line = reader.readline()
                    if not line:
                        closed = True
                        break
                    record(n, "recv", line)
                elif "data" in step:
                    while True:
                        line = reader.readline()
                        if not line:
                            closed = True
                            break
                        record(n, "data", line)
                        if line == b".\r\n":
                            break
                    if closed:
                        break
                elif "flood" in step:
                    chunk = b"x" * 65536
                    until = time.monotonic() + step["flood"]
                    while time.monotonic() < until:
                        sock.sendall(chunk)
                    record(n, "flooded")
                elif "close" in step:
                    closed = True
                    break
            while not closed:
                line = reader.readline()
                if not line:
                    break
                record(n, "extra", line)
        except (OSError, socket.timeout):
            pass
        record(n, "end")
        reader.close()
        sock.close()


if __name__ == "__main__":
    main()
