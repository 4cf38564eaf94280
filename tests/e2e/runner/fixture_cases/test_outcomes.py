"""Cases for the runner's own tests (test_harness), run by run_tests.py
--cases: one per way a case can end, chosen with -k. No emulator."""

import socket

from runner.case import Case, require


def passes():
    pass


def unmet():
    require(False, "the peer never started")


def blocks_forever():
    # A socket read with no time-out on a line nobody writes to.
    reader, writer = socket.socketpair()
    reader.setblocking(True)
    reader.recv(1)


CASES = [
    Case("passes", passes),
    Case("unmet", unmet),
    Case("blocks_forever", blocks_forever, limit=1.0),
]
