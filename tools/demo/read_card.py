#!/usr/bin/env python3
"""Reads a card with the real CARDREAD.EXE in DOSBox from the simulated card
terminal on COM2 and shows the exit code, kvk.txd (as UTF-8) and the
terminal's trace of the dialogue.

    read_card.py [--card FILE] [--port N] [kvkterm fault options...]
"""
import argparse
import os
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))

from pcs import session  # noqa: E402

KVKTERM = os.path.join(TOP, "build", "host", "tools", "kvkterm", "kvkterm")
SAMPLE_CARD = os.path.join(TOP, "tools", "kvkterm", "sample-card.txt")
CALLER_KEY = "KVK-READER-1"  # folds to the built-in 0x62


def start_terminal(card, trace, extra):
    terminal = subprocess.Popen(
        [KVKTERM, "--port", "0", "--once", "--card", card, "--trace", trace] + extra,
        stdout=subprocess.PIPE, text=True)
    ready = terminal.stdout.readline()
    if "listening on 127.0.0.1:" not in ready:
        terminal.kill()
        sys.exit("kvkterm did not start: " + ready)
    return terminal, int(ready.rsplit(":", 1)[1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--card", default=SAMPLE_CARD)
    parser.add_argument("--port", type=int, default=2, choices=[1, 2, 3, 4])
    args, extra = parser.parse_known_args()

    with tempfile.TemporaryDirectory() as scratch:
        trace = os.path.join(scratch, "trace.txt")
        terminal, tcp_port = start_terminal(args.card, trace, extra)
        serial = [session.SERIAL_DISABLED] * 4
        serial[args.port - 1] = session.nullmodem(tcp_port)
        result = session.run(
            programs=["CARDREAD.EXE"],
            batch=[session.runx("R", "CARDREAD.EXE", f"{CALLER_KEY} {args.port}")],
            serial=serial, cycles="max", timeout=60)
        terminal.wait(timeout=30)
        captured = result.runx("R")
        print(f"CARDREAD.EXE {CALLER_KEY} {args.port}: exit code {captured.rc}")
        if captured.stdout:
            print("standard output:", captured.stdout.decode("cp437"))
        if "KVK.TXD" in result.files:
            print("\nkvk.txd:")
            print(result.files["KVK.TXD"].decode("cp437").replace("\r\n", "\n"), end="")
        else:
            print("\nkvk.txd: not written")
        print("\nterminal trace:")
        with open(trace, encoding="utf-8") as f:
            print(f.read(), end="")
    return 0 if captured.rc == 1 else 1


if __name__ == "__main__":
    sys.exit(main())
