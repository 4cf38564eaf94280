"""kvkterm on serial devices, with pseudo-terminals in place of the cables:
CARDREAD.EXE in DOSBox on a directserial port reads the card from
`kvkterm --tty`, and through `kvkterm --relay` (DOSBox's null modem on one
side, `kvkterm --tty` on a pty on the other) with the relay's trace showing
each frame, its answer and the time between them."""

import re

from runner.case import Case, expect_equal
from pcs.session import SERIAL_DUMMY, run, runx
from peers.pty_cable import PtyCable, dosbox_realport
from peers.terminal import ALL_FRAMES, REQUEST_ICC, RESYNCH, SAMPLE_CARD, SELECT_FILE, Kvkterm, frame_names
from cases.test_cardread import EXPECTED, KEY

# Longer than any silence inside one read (1.5 s for an unanswered frame).
QUIET_MS = "2000"
FRAME_NAMES = ("RESYNCH", "REQUEST ICC", "SELECT FILE", "READ BINARY", "EJECT ICC", "RESET CT")


class TtyKvkterm(Kvkterm):
    """kvkterm answering on a serial device; serves one dialogue."""

    def __init__(self, device, *options, card=SAMPLE_CARD):
        self._start(["--tty", device, "--card", str(card), "--quiet-ms", QUIET_MS, *options], "answering on ")


class KvktermRelay(Kvkterm):
    """kvkterm relaying its TCP port to a terminal on a serial device."""

    def __init__(self, device, *options):
        line = self._start(["--relay", device, "--port", "0", *options], "listening on 127.0.0.1:")
        self.port = int(line.strip().rsplit(":", 1)[1])
        self.serial = f"nullmodem server:127.0.0.1 port:{self.port} transparent:1"


def read_card(serial):
    result = run(programs=["CARDREAD.EXE"], serial=[SERIAL_DUMMY, serial], cycles=3000, timeout=40,
                 batch=[runx("R", "CARDREAD.EXE", KEY + " 2")])
    if result.timed_out:
        raise AssertionError(f"DOSBox timed out: {result.dosbox_output[-300:]!r}")
    return result


def check_read(result, terminal, rc, frames, kvk_txd):
    context = f"\n      terminal trace:\n{terminal.trace}"
    expect_equal("exit code" + (context if result.runx("R").rc != rc else ""), result.runx("R").rc, rc)
    expect_equal("frames received", frame_names(terminal.received()), frame_names(frames))
    expect_equal("kvk.txd", result.files.get("KVK.TXD"), kvk_txd)


def read_on_directserial_pty():
    with PtyCable() as cable:
        with TtyKvkterm(cable.end_b) as terminal:
            result = read_card(f"directserial realport:{dosbox_realport(cable.end_a)}")
    check_read(result, terminal, 1, ALL_FRAMES, EXPECTED)


TRACE_LINE = re.compile(r"^\+(\d+\.\d{3}) s  (->|<-) (.*?)  \| ([0-9A-F ]+)$")
GAP = re.compile(r"\(answered after (\d+) ms\)")


def relay_entries(trace):
    """(seconds, direction, summary, bytes) of each block line of a trace."""
    entries = []
    for line in trace.splitlines():
        match = TRACE_LINE.match(line)
        if match:
            entries.append((float(match[1]), match[2], match[3], bytes.fromhex(match[4])))
    return entries


def six_answered_frames(relay, terminal):
    entries = relay_entries(relay.trace)
    expect_equal("relay trace, directions", [e[1] for e in entries], ["->", "<-"] * 6)
    expect_equal("relay trace, frames", [e[3] for e in entries[0::2]], ALL_FRAMES)
    expect_equal("relay trace, answers", [e[3] for e in entries[1::2]], [b["data"] for b in terminal.sent()])
    for (time, _, summary, _), name in zip(entries[0::2], FRAME_NAMES):
        if name not in summary:
            raise AssertionError(f"frame at +{time:.3f} s is not {name}: {summary}\n{relay.trace}")
    for frame, answer in zip(entries[0::2], entries[1::2]):
        gap = GAP.search(answer[2])
        # The terminal's 5 ms reply delay, inside CARDREAD's 1.5 s window.
        if not gap or not 4 <= int(gap[1]) < 1500 or answer[0] < frame[0]:
            raise AssertionError(f"answer without a sound gap: {answer}\n{relay.trace}")


def answers_with(text):
    def check(relay, terminal):
        if not any(text in summary for _, direction, summary, _ in relay_entries(relay.trace) if direction == "<-"):
            raise AssertionError(f"no answer {text!r} in the relay trace:\n{relay.trace}")
    return check


def no_answers(relay, terminal):
    entries = relay_entries(relay.trace)
    expect_equal("relay trace", [(e[1], e[3]) for e in entries], [("->", f) for f in ALL_FRAMES[:3]])


def read_through_relay(options, rc, frames, kvk_txd, check):
    with PtyCable() as cable:
        with TtyKvkterm(cable.end_b, *options) as terminal:
            with KvktermRelay(cable.end_a) as relay:
                result = read_card(relay.serial)
    check_read(result, terminal, rc, frames, kvk_txd)
    # Byte for byte both ways: the relay saw what the terminal got and sent.
    expect_equal("relayed to the terminal", [b["data"] for b in relay.blocks if b["dir"] == "rx"],
                 terminal.received())
    expect_equal("relayed to the PC", b"".join(b["data"] for b in relay.blocks if b["dir"] == "tx"),
                 b"".join(b["data"] for b in terminal.sent()))
    check(relay, terminal)


RELAY_ROWS = [
    ("read_through_relay", (), 1, ALL_FRAMES, EXPECTED, six_answered_frames),
    ("wrong_card_6a_82_through_relay", ("--wrong-card",), 0, [RESYNCH, REQUEST_ICC, SELECT_FILE], None,
     answers_with("6A 82  SELECT FILE: application not found")),
    ("silent_terminal_through_relay", ("--silent-from", "1"), 0, [RESYNCH, REQUEST_ICC, SELECT_FILE], None,
     no_answers),
    ("r_block_for_every_block_through_relay", ("--r-block-all", "81"), 0, [RESYNCH, REQUEST_ICC], None,
     answers_with("R(0) EDC error")),
]

CASES = [
    Case("read_on_directserial_pty", read_on_directserial_pty),
    *[Case(name, lambda row=row: read_through_relay(*row)) for name, *row in RELAY_ROWS],
]
