#!/usr/bin/env python3
"""Emulated cash register for the tavrix tests.

  tavrix_emulator.py --tcp 127.0.0.1:0 [--control 127.0.0.1:0] [--journal FILE]
  tavrix_emulator.py --pty
  tavrix_emulator.py --tcp 127.0.0.1:0 --tls CERT KEY

The first line on stdout is the TCP port (or the pty path); with --control the
second line is the control port. See README.md for every option.
"""

import argparse
import datetime
import os
import signal
import socket
import ssl
import sys
import termios
import threading
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tvxemu import profile as profiles  # noqa: E402
from tvxemu.device import Device  # noqa: E402
from tvxemu.faults import Faults, parse_fault  # noqa: E402
from tvxemu.journal import Journal  # noqa: E402
from tvxemu.links import PtyLink, SocketLink  # noqa: E402
from tvxemu.server import Server  # noqa: E402
from tvxemu.control import Control  # noqa: E402


def host_port(text):
    host, _, port = text.rpartition(":")
    return host.strip("[]") or "127.0.0.1", int(port)


def parse_args(argv):
    p = argparse.ArgumentParser(description="Emulated cash register")
    t = p.add_mutually_exclusive_group()
    t.add_argument("--tcp", metavar="HOST:PORT", help="listen on TCP (port 0: any free port)")
    t.add_argument("--pty", action="store_true", help="serve a pseudo-terminal")
    p.add_argument("--baud", type=int, metavar="RATE",
                   help="with --pty: answer only while the client's side of the pty is set to RATE")
    p.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), help="wrap the TCP connections in TLS")
    p.add_argument("--control", metavar="HOST:PORT", help="control interface (line-based JSON)")
    p.add_argument("--journal", metavar="FILE", help="append JSON lines of every request and answer")
    p.add_argument("--log", metavar="FILE", help="command log (default: stderr with --verbose)")
    p.add_argument("--verbose", action="store_true", help="command log on stderr")
    p.add_argument("--profile", help="capability profile: a name (%s), a JSON file or inline JSON"
                   % ", ".join(sorted(profiles.NAMED)))
    p.add_argument("--operator-password", action="append", default=[], metavar="N=PASSWORD")
    p.add_argument("--admin-password", type=int, metavar="PASSWORD")
    p.add_argument("--service-password", type=int, metavar="PASSWORD")
    p.add_argument("--tax-password", type=int, metavar="PASSWORD")
    p.add_argument("--fault", action="append", default=[], metavar="NAME[:key=value,...]",
                   help="fault to inject from the start (repeatable)")
    p.add_argument("--ack-wait", type=int, default=2000, metavar="MS",
                   help="how long a V1 answer waits for the client's ACK before it is held")
    p.add_argument("--filler", action="store_true", help="send 0xFF before every V1 ACK")
    p.add_argument("--exit-on-stdin-eof", action="store_true",
                   help="end when standard input ends (the launching process went away)")
    p.add_argument("--print-busy", type=int, metavar="N",
                   help="after a print command, answer error 80 to the next N commands")
    p.add_argument("--print-busy-ms", type=int, metavar="MS",
                   help="after a print command, answer error 80 for MS milliseconds")
    p.add_argument("--clock", metavar="YYYY-MM-DD HH:MM:SS", type=clock_time,
                   help="the device clock stands still at this time (date and time commands move it)")
    args = p.parse_args(argv)
    if args.baud is not None and not hasattr(termios, "B%d" % args.baud):
        p.error("unsupported baud rate %d" % args.baud)
    return args


def clock_time(text):
    try:
        return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S")
    except ValueError:
        raise argparse.ArgumentTypeError("expected YYYY-MM-DD HH:MM:SS, got %r" % text)


def make_device_factory(args):
    passwords = {"operators": {}}
    for item in args.operator_password:
        op, _, value = item.partition("=")
        passwords["operators"][int(op)] = int(value)
    if args.admin_password is not None:
        passwords["admin"] = args.admin_password
    if args.service_password is not None:
        passwords["service"] = args.service_password
    if args.tax_password is not None:
        passwords["tax"] = args.tax_password

    def make():
        prof = profiles.load(args.profile)
        if args.print_busy is not None:
            prof["print_busy_commands"] = args.print_busy
        if args.print_busy_ms is not None:
            prof["print_busy_ms"] = args.print_busy_ms
        dev = Device(prof, passwords)
        if args.clock is not None:
            dev.freeze_clock(args.clock)
        return dev

    return make


def make_logger(args):
    if not (args.log or args.verbose):
        return None
    out = open(args.log, "a", encoding="utf-8") if args.log else sys.stderr
    lock = threading.Lock()

    def log(e):
        if e.get("kind") not in ("request", "answer"):
            return
        line = "conn %s %s %s %s %s%s%s" % (
            e.get("conn"), e.get("proto"), e["dir"], e.get("code_hex", "--"), e.get("name", ""),
            " error %d" % e["error"] if e.get("error") else "",
            " (%s)" % e["fault"] if e.get("fault") else "")
        with lock:
            out.write(line + "\n")
            out.flush()

    return log


def serve_tcp(server, host, port, tls):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((host, port))
    sock.listen(16)
    context = None
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls[0], tls[1])

    def handle(conn, peer):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if context is not None:
            try:
                conn.settimeout(10)
                conn = context.wrap_socket(conn, server_side=True)
            except (OSError, ssl.SSLError) as e:
                server.journal.write(dir="event", kind="tls_failed", reason=str(e))
                conn.close()
                return
        server.new_session(SocketLink(conn, "%s:%s" % peer[:2])).run()

    def loop():
        while True:
            conn, peer = sock.accept()
            threading.Thread(target=handle, args=(conn, peer), daemon=True).start()

    return sock.getsockname()[1], loop


def serve_pty(server, baud=None):
    master, slave = os.openpty()
    tty.setraw(slave)
    path = os.ttyname(slave)

    def loop():
        # One endless session: the slave stays open here, so clients come and go.
        while True:
            server.new_session(PtyLink(master, baud)).run()

    return path, loop, slave


def main(argv=None):
    args = parse_args(argv if argv is not None else sys.argv[1:])
    make_device = make_device_factory(args)
    faults = Faults()
    for text in args.fault:
        faults.add(parse_fault(text))
    journal = Journal(args.journal, make_logger(args))
    server = Server(make_device(), faults, journal, ack_wait=args.ack_wait / 1000.0,
                    filler=True if args.filler else None)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))

    keep = None
    if args.pty:
        first, loop, keep = serve_pty(server, args.baud)
    else:
        host, port = host_port(args.tcp or "127.0.0.1:0")
        first, loop = serve_tcp(server, host, port, args.tls)
        server.tcp_port = first
    lines = [str(first)]
    if args.control:
        chost, cport = host_port(args.control)
        lines.append(str(Control(server, make_device).listen(chost, cport)))
    sys.stdout.write("\n".join(lines) + "\n")
    sys.stdout.flush()
    if args.exit_on_stdin_eof:
        def watch_stdin():
            while sys.stdin.buffer.read(4096):
                pass
            os._exit(0)

        threading.Thread(target=watch_stdin, daemon=True).start()
    try:
        loop()
    except KeyboardInterrupt:
        pass
    finally:
        journal.close()
        del keep
    return 0


if __name__ == "__main__":
    sys.exit(main())
