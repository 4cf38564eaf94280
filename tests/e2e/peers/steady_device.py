#!/usr/bin/env python3
"""A serial device that keeps its pace, as a process of its own: the far end
of a DOSBox nullmodem port (a TCP listener on 127.0.0.1), sending one 55h
byte every `interval` seconds. The n-th byte is due `n * interval` after the
start, whatever happened before it (absolute deadlines, so a late byte never
delays the rest); the largest lag of a byte behind its deadline is reported.
A thread of the test runner shares its interpreter with every other peer
and stalls for tens of milliseconds under load; a process does not.

    steady_device.py [--interval S] [--count N] [--start-line] [--longest S]

Prints `listening on DATA_PORT [LINE_PORT]` once listening. With
--start-line a second port waits for the PC: its first byte starts the
device (else the device starts as the data port connects), and once the
last of --count bytes is out, the device sends one byte (44h) on it, for a
batch to wait on. Ends when the PC hangs up, on SIGTERM, or --longest
seconds after the start, with one JSON line on stdout: sent (bytes), largest_lag (seconds),
started (the start was seen), done (all --count bytes out), connected."""

import argparse
import json
import select
import signal
import socket
import sys
import time

DATA_BYTE, DONE_BYTE = b"\x55", b"\x44"


def listener():
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(1)
    return sock


def accept(sock, deadline):
    sock.settimeout(max(0.0, deadline - time.monotonic()))
    connection, _ = sock.accept()
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return connection


def hung_up(connection):
    """Reads what the PC sent, without waiting: True once it has hung up."""
    try:
        while select.select([connection], [], [], 0)[0]:
            if not connection.recv(4096):
                return True
    except OSError:
        return True
    return False


def run(args, report):
    begun = time.monotonic()
    deadline = begun + args.longest
    data_listener = listener()
    line_listener = listener() if args.start_line else None
    ports = [s.getsockname()[1] for s in (data_listener, line_listener) if s is not None]
    print("listening on", *ports, flush=True)
    data = accept(data_listener, deadline)
    report["connected"] = True
    line = accept(line_listener, deadline) if line_listener else None
    if line is not None:
        # The first byte from the PC starts the device.
        while not select.select([line], [], [], max(0.0, deadline - time.monotonic()))[0]:
            if time.monotonic() >= deadline:
                return
        if not line.recv(4096):
            return
    report["started"] = True
    start = time.monotonic()
    while time.monotonic() < deadline:
        if report["sent"] == args.count:
            report["done"] = True
            if line is not None:
                line.sendall(DONE_BYTE)
            break
        due = start + report["sent"] * args.interval
        wait = due - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        report["largest_lag"] = max(report["largest_lag"], time.monotonic() - due)
        try:
            data.sendall(DATA_BYTE)
        except OSError:
            return  # the PC has hung up: the session is over
        report["sent"] += 1
        if report["sent"] % 256 == 0 and hung_up(data):
            return
    # Keep the lines open until the PC hangs up.
    while time.monotonic() < deadline and not hung_up(data):
        select.select([data], [], [], min(1.0, max(0.0, deadline - time.monotonic())))


class Stopped(Exception):
    """SIGTERM: the session is over without the PC's hang-up reaching us."""


def stop(signum, frame):
    raise Stopped()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--interval", type=float, default=0.020)
    parser.add_argument("--count", type=int, default=None)
    parser.add_argument("--start-line", action="store_true")
    parser.add_argument("--longest", type=float, default=900.0)
    args = parser.parse_args()
    report = {"sent": 0, "largest_lag": 0.0, "started": False, "done": False, "connected": False}
    signal.signal(signal.SIGTERM, stop)
    try:
        run(args, report)
    except (OSError, socket.timeout, Stopped):
        pass  # no connection, or the PC has gone: the report says how far it got
    print(json.dumps(report), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
