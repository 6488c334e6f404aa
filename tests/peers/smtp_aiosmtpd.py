#!/usr/bin/python3
"""SMTP server for the mail client tests.

Listens on 127.0.0.1 at a free port (or at --port, for instance to take
over the port of a server that was stopped; tried for up to 10 s while it
is still taken) and prints "READY <port>". Every
delivered message is written to OUTDIR as NNN.eml (the DATA content as
received) with NNN.json (envelope); what the server saw is appended to
OUTDIR/events.log, one event a line; every connection adds a line to
OUTDIR/connections.log. --delay makes the server take SEC seconds before
it accepts each message. Transient refusals for the retry tests:
--tempfail-rcpt-every N answers every Nth RCPT with 452; --busy-after N
answers MAIL with 421 and closes once a connection has carried N messages;
--drop-after N closes a connection after its Nth message; --tempfail-after N
answers every MAIL with 451 once N messages were taken. --refuse-sender ADDR
answers MAIL from ADDR with 553 (a sender the server does not take).
"""

import argparse
import asyncio
import errno
import json
import os
import ssl

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def write_atomic(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


class Recorder:
    def __init__(self, outdir, user, password, refused, delay=0.0, rcpt_every=0, busy_after=0,
                 drop_after=0, tempfail_after=0):
        self.outdir = outdir
        self.delay = delay
        self.rcpt_every = rcpt_every
        self.busy_after = busy_after
        self.drop_after = drop_after
        self.tempfail_after = tempfail_after
        self.rcpts = 0
        self.user = user.encode()
        self.password = password.encode()
        self.refused = set(refused)
        self.refused_senders = set()
        self.count = 0

    def event(self, text):
        with open(os.path.join(self.outdir, "events.log"), "a") as f:
            f.write(text + "\n")

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == self.user
              and auth_data.password == self.password)
        tls = 1 if session.ssl is not None else 0
        self.event("AUTH %s %s tls=%d" % (mechanism, "ok" if ok else "refused", tls))
        return AuthResult(success=ok, handled=False)

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if address in self.refused_senders:
            self.event("MAIL refused " + address)
            return "553 5.7.1 Sender address rejected"
        if self.tempfail_after and self.count >= self.tempfail_after:
            self.event("MAIL later " + address)
            return "451 4.3.0 Try again later"
        if self.busy_after and getattr(session, "qv_done", 0) >= self.busy_after:
            self.event("MAIL busy " + address)
            asyncio.get_running_loop().call_soon(server.transport.close)
            return "421 4.3.2 Service busy, try later"
        self.event("MAIL " + address)
        envelope.mail_from = address
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refused:
            self.event("RCPT refused " + address)
            return "550 5.1.1 Mailbox unavailable"
        self.rcpts += 1
        if self.rcpt_every and self.rcpts % self.rcpt_every == 0:
            self.event("RCPT later " + address)
            return "452 4.5.3 Too many recipients, try later"
        self.event("RCPT " + address)
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.delay > 0:
            await asyncio.sleep(self.delay)
        self.count += 1
        base = os.path.join(self.outdir, "%03d" % self.count)
        write_atomic(base + ".eml", envelope.content)
        meta = {"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                "tls": session.ssl is not None}
        write_atomic(base + ".json", json.dumps(meta).encode())
        self.event("DATA %03d" % self.count)
        session.qv_done = getattr(session, "qv_done", 0) + 1
        if self.drop_after and session.qv_done >= self.drop_after:
            asyncio.get_running_loop().call_soon(server.transport.close)
        return "250 Message accepted for delivery"


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--outdir", required=True)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--refuse-rcpt", action="append", default=[])
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--no-auth", action="store_true",
                        help="a relay that offers no AUTH")
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--tempfail-rcpt-every", type=int, default=0)
    parser.add_argument("--busy-after", type=int, default=0)
    parser.add_argument("--drop-after", type=int, default=0)
    parser.add_argument("--tempfail-after", type=int, default=0)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--refuse-sender", action="append", default=[])
    args = parser.parse_args()

    recorder = Recorder(args.outdir, args.user, args.password, args.refuse_rcpt, args.delay,
                        args.tempfail_rcpt_every, args.busy_after, args.drop_after,
                        args.tempfail_after)
    recorder.refused_senders = set(args.refuse_sender)
    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    # A relay without authentication offers no AUTH mechanism at all.
    no_mechanisms = ["LOGIN", "PLAIN"] if args.no_auth else None

    def factory():
        with open(os.path.join(args.outdir, "connections.log"), "a") as f:
            f.write("connect\n")
        return SMTP(recorder, hostname="mail.test", authenticator=recorder.authenticate,
                    auth_require_tls=False, tls_context=context, require_starttls=False,
                    auth_exclude_mechanism=no_mechanisms)

    loop = asyncio.get_running_loop()
    deadline = loop.time() + 10
    while True:
        try:
            server = await loop.create_server(factory, "127.0.0.1", args.port, reuse_address=True)
            break
        except OSError as e:
            if e.errno != errno.EADDRINUSE or loop.time() > deadline:
                raise
            await asyncio.sleep(0.1)
    port = server.sockets[0].getsockname()[1]
    print("READY %d" % port, flush=True)
    await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
