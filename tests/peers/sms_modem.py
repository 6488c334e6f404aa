#!/usr/bin/python3
"""Scripted GSM modem on a pty pair.

Prints "READY <slave pty>" and answers AT commands on the master side.
With --link PATH the pty is also reachable at PATH (a symbolic link made at
the start and removed at the end), as a USB modem's fixed device name that
is there only while the modem is.
Every command and every PDU is appended to the record file, one line each:
  CMD <baud> <command>
  PDU <cmgs length> <hex pdu>
  CANCEL <cmgs length>          (ESC ended the message entry: nothing sent)
  AT <seconds> <command>         (when the command arrived, monotonic clock)
The control file (read before each answer) holds "key=value" lines:
  mode=ok|reject|silent|error|noprompt|late
                                (reject: every SMS refused; silent: no answer;
                                 error: ERROR to every command;
                                 noprompt: AT+CMGS gets no answer;
                                 late: every answer comes <late> s late)
  late=<s>                      (delay of the late mode, 3 unless given)
  rssi=<n>                      (signal in the +CSQ answer)
  badgmm=1                      (the model answer lacks the final OK)
  promptdelay=<s>               (the prompt to AT+CMGS comes s late)
  pdudelay=<s>|never            (the answer to a message comes s late, or
                                 never; the message counts as sent)
  refuse=<number>:<code>,...    (a message to that number, as the PDU
                                 carries it, is answered +CMS ERROR: code;
                                 code "plain" answers ERROR)
An ESC outside a message entry is dropped.
"""

import argparse
import atexit
import os
import select
import signal
import sys
import termios
import time
import tty

BAUDS = {termios.B9600: 9600, termios.B19200: 19200, termios.B38400: 38400,
         termios.B57600: 57600, termios.B115200: 115200}


def read_control(path):
    settings = {"mode": "ok", "rssi": "21", "badgmm": "0", "late": "3", "pdudelay": "0",
                "promptdelay": "0"}
    if path and os.path.exists(path):
        with open(path) as f:
            for line in f:
                if "=" in line:
                    key, value = line.strip().split("=", 1)
                    settings[key] = value
    return settings


def pdu_number(pdu):
    """The recipient's digits of an SMS-SUBMIT PDU with an empty service
    centre address (00 11 00 <digits> 91 <swapped digits> ...)."""
    try:
        count = int(pdu[6:8], 16)
        swapped = pdu[10:10 + count + count % 2]
        digits = "".join(swapped[i + 1] + swapped[i] for i in range(0, len(swapped), 2))
        return digits[:count]
    except (ValueError, IndexError):
        return ""


def refusal(ctl, number):
    for item in ctl.get("refuse", "").split(","):
        if ":" in item:
            who, code = item.split(":", 1)
            if who == number:
                return "\r\nERROR\r\n" if code == "plain" else "\r\n+CMS ERROR: %s\r\n" % code
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--control", default="")
    parser.add_argument("--link", default="")
    args = parser.parse_args()

    master, slave = os.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
    if args.link:
        if os.path.lexists(args.link):
            os.unlink(args.link)
        os.symlink(os.ttyname(slave), args.link)
        atexit.register(lambda: os.path.lexists(args.link) and os.unlink(args.link))
    print("READY " + os.ttyname(slave), flush=True)

    record = open(args.record, "a", buffering=1)

    def baud():
        try:
            return BAUDS.get(termios.tcgetattr(slave)[5], 0)
        except termios.error:
            return 0

    def send(data):
        os.write(master, data.encode("latin-1"))

    buf = b""
    pdu_len = None
    while True:
        ready, _, _ = select.select([master], [], [], 1.0)
        if not ready:
            continue
        try:
            chunk = os.read(master, 4096)
        except OSError:
            time.sleep(0.05)
            continue
        buf += chunk
        while True:
            if pdu_len is not None:
                cancel = buf.find(b"\x1b")
                end = buf.find(b"\x1a")
                if cancel >= 0 and (end < 0 or cancel < end):
                    buf = buf[cancel + 1:]
                    record.write("CANCEL %d\n" % pdu_len)
                    pdu_len = None
                    continue
                if end < 0:
                    break
                pdu = buf[:end].decode("latin-1")
                buf = buf[end + 1:]
                record.write("PDU %d %s\n" % (pdu_len, pdu))
                pdu_len = None
                ctl = read_control(args.control)
                refused = refusal(ctl, pdu_number(pdu))
                if ctl["mode"] == "reject":
                    send("\r\n+CMS ERROR: 500\r\n")
                elif refused:
                    send(refused)
                elif ctl["pdudelay"] == "never":
                    pass
                else:
                    time.sleep(float(ctl["pdudelay"]))
                    send("\r\n+CMGS: 7\r\n\r\nOK\r\n")
                continue
            buf = buf.replace(b"\x1b", b"")
            end = buf.find(b"\r")
            if end < 0:
                break
            cmd = buf[:end].decode("latin-1").strip()
            buf = buf[end + 1:]
            if not cmd:
                continue
            record.write("CMD %d %s\n" % (baud(), cmd))
            record.write("AT %.4f %s\n" % (time.monotonic(), cmd))
            ctl = read_control(args.control)
            mode = ctl["mode"]
            if mode == "silent":
                continue
            if mode == "late":
                time.sleep(float(ctl["late"]))
            if mode == "error":
                send("\r\nERROR\r\n")
                continue
            if cmd in ("ATE0", "AT+CMGF=0", "AT+CPMS=SM", "AT+CNMI=0,1,0,0,1"):
                send("\r\nOK\r\n")
            elif cmd == "AT+GMI":
                send("\r\nAcme Modems\r\n\r\nOK\r\n")
            elif cmd == "AT+GMM":
                send("\r\nMX-200\r\n" if ctl["badgmm"] == "1" else "\r\nMX-200\r\n\r\nOK\r\n")
            elif cmd == "AT+GMR":
                send("\r\nREV 1.2.3\r\n\r\nOK\r\n")
            elif cmd == "AT+COPS?":
                send('\r\n+COPS: 0,0,"TestNet"\r\n\r\nOK\r\n')
            elif cmd == "AT+CSCA?":
                send('\r\n+CSCA: "+8613800100500",145\r\n\r\nOK\r\n')
            elif cmd == "AT+CSQ":
                send("\r\n+CSQ: %s,99\r\n\r\nOK\r\n" % ctl["rssi"])
            elif cmd.startswith("AT+CMGS=") and mode == "noprompt":
                continue
            elif cmd.startswith("AT+CMGS="):
                pdu_len = int(cmd[len("AT+CMGS="):])
                time.sleep(float(ctl["promptdelay"]))
                send("\r\n> ")
            elif cmd == "AT+CFUN=1,1":
                send("\r\nOK\r\n")
                time.sleep(0.3)
                send("\r\n^SYSSTART\r\n")
            else:
                send("\r\nERROR\r\n")


if __name__ == "__main__":
    main()
