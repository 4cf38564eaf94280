"""Fault matrix: CARDREAD.EXE in DOSBox against kvkterm misbehaving in one way
per case. Whatever the terminal does, CARDREAD must end with the exit code
that its read sequence gives for what arrived, after the frames that
sequence sends (byte for byte), within the time its exchanges allow (each at
most 15 waits of 100 ms after its frame), with kvk.txd written, absent or
unchanged as the sequence says, nothing on the console, and the PC as it
was: vectors 0B, 0C, 23, 24, the 8259 mask, COM2's IER and MCR, the largest
free memory block (divisor and LCR excepted: 9600 8E1 is set on purpose).

Each row names the frames CARDREAD sends and, per exchange, how its wait
ends: p at the first check after an exact reply, f after the full 1.5 s
(nothing, too little or too much arrived), l late in the window but
accepted. Intervals between frames come from the terminal's log; the whole
run, the exchanges the terminal no longer hears included, from the BIOS
tick count before and after it (TICKS.COM, the PC's own time, 55 ms steps),
and DOSBox's elapsed time bounds the session.

What lands in the receive area beyond a reply is what the receive buffer
held there: zero here, as the earlier replies were exact and CARDREAD starts
with a cleared receive area.

Cases of test_cardread.py are not repeated: bad LRC at REQUEST ICC, READ
BINARY and RESET CT, the 1.3 s and 1.7 s SELECT FILE replies, junk ahead of
the first reply, the read-only kvk.txd on a good read.

Ctrl-Break is not in the matrix: DOSBox 0.74 runs here with SDL's dummy
video driver, which delivers no key events, and has no other way in for
keyboard input (no key injection option or socket), so a break cannot be
pressed during the read. The simulated PC covers it in
tests/host/cardread/entry_test.cpp (GuardAgainstBreakLivesForTheWholeRead)."""

from contextlib import ExitStack
from dataclasses import dataclass, field

from runner.case import Case, expect_equal, expect_state
from pcs.session import SERIAL_DUMMY, pcstate, run, runx
from cases.kvk_txd import BARE_KEYS, kvk_txd, receive_area
from peers.serial_peers import DtrLine
from peers.terminal import (ALL_FRAMES, EJECT_ICC, READ_BINARY, REQUEST_ICC, RESET_CT, RESYNCH, SELECT_FILE, Kvkterm,
                      frame_names)
from cases.test_cardread import (ABSENT, EXPECTED, FIRST_FOUR, FRAME_SECONDS, KEY, OLD_FILE, PRESET_DIVISOR, PRESET_LCR,
                           make_unwritable, release)

CYCLES = 20000  # fixed, so that the emulated PC's speed does not follow the host's load
WINDOW = 1.5  # 15 waits of 100 ms
PROMPT_MOST = 1.0  # an exact reply is taken at the first check after it (READ BINARY's 224 bytes take 0.26 s)
FULL_LEAST, WAIT_SLACK = 1.35, 0.35
SESSION_SECONDS = 3.0  # DOSBox start, the presets and state dumps, exit
TICK_SECONDS = 65536 / 1193182
LOAD_AND_TEARDOWN = 0.2  # RUNX starting CARDREAD, the line opened and closed
CHARACTER_SECONDS = 11 / 9600
REPLY_LENGTH = {RESYNCH: 4, REQUEST_ICC: 6, SELECT_FILE: 6, READ_BINARY: 224, EJECT_ICC: 6, RESET_CT: 6}
FIRST_THREE = FIRST_FOUR[:3]
ALL_WITH_SELECT_RESENT = [RESYNCH, REQUEST_ICC, SELECT_FILE, SELECT_FILE, READ_BINARY, EJECT_ICC, RESET_CT]


@dataclass
class Fault:
    name: str
    options: tuple  # kvkterm faults
    rc: int
    sent: list  # every frame CARDREAD transmits, in order
    waits: str  # per exchange of `sent`: p prompt, f full window, l late but accepted
    file: object = ABSENT  # bytes, ABSENT, or fn(terminal) giving the bytes
    heard: int = None  # frames the terminal gets (it hangs up after a drop); default all
    data: dict = field(default_factory=dict)
    prepare: object = None
    premise: object = None  # fn(terminal): the unchosen bytes lead where the row says
    on_dtr: bool = False  # kvkterm gets the line when the PC raises DTR (DtrLine), not at DOSBox's start


def reply_to(terminal, frame):
    """Bytes the terminal sent after first receiving `frame`, up to its next frame."""
    out, after = b"", False
    for block in terminal.blocks:
        if block["dir"] == "rx":
            if after:
                break
            after = block["data"] == frame
        elif after:
            out += block["data"]
    return out


def block_good(area, n):
    """The T=1 check CARDREAD applies: n >= 4 and the XOR of n - 1 bytes is the last."""
    x = 0
    for b in area[:n - 1]:
        x ^= b
    return n >= 4 and x == area[n - 1]


def premise(what, holds):
    if not holds:
        raise AssertionError(f"premise of the row no longer holds: {what}")


def file_from_read_binary(terminal):
    return kvk_txd(receive_area(reply_to(terminal, READ_BINARY)))


def read_binary_block_bad(terminal):
    area = receive_area(reply_to(terminal, READ_BINARY))
    premise("READ BINARY's area fails the check over LEN + 4", not block_good(area, area[2] + 4))


def flood_at_request_icc_passes(terminal):
    # 256 bytes counted: the check runs over 256 bytes of the area, the
    # first 6 from the flood, the rest never written.
    area = receive_area(reply_to(terminal, REQUEST_ICC)[:6], 6)
    premise("the flood's first 6 bytes and 250 zeros fail the check", not block_good(area, 256))


def late_eject_fails_reset_check(terminal):
    # RESET CT counts 12 bytes: the late EJECT reply (6, copied) and 6 bytes
    # of the area that READ BINARY's reply left at 6..11.
    area = reply_to(terminal, EJECT_ICC) + reply_to(terminal, READ_BINARY)[6:12]
    premise("EJECT ICC's reply and READ BINARY's bytes 6..11 fail the check", not block_good(area, 12))


def late_resynch_passes_request_icc(terminal):
    # REQUEST ICC counts 10 bytes: the RESYNCH response and the first 2 of
    # its own reply copied, 4 zero bytes of the area behind them.
    area = (reply_to(terminal, RESYNCH) + reply_to(terminal, REQUEST_ICC))[:6] + bytes(4)
    premise("10 bytes of the area fail the check", not block_good(area, 10))


def step_delays():
    # A 6-byte reply takes 7 ms on the line, READ BINARY's 224 bytes 257 ms:
    # for it "just inside" must leave room for the whole reply.
    inside = {1: 1300, 2: 1300, 4: 1100, 5: 1300, 6: 1300}
    rows = []
    for step, ms in inside.items():
        waits = "".join("l" if n == step else "p" for n in range(1, 7))
        rows.append(Fault(f"step_{step}_reply_after_{ms}_ms_accepted", ("--step-delay", f"{step}:{ms}"), 1,
                          ALL_FRAMES, waits, EXPECTED))
    # 1.75 s: the exchange ends with nothing, and the late reply is the first
    # thing the next exchange gets, its own reply right behind it. The next
    # exchange's checks fall 100 ms apart from about 1.5 s after the late
    # step's frame: 1.75 s puts the late reply halfway between two of them.
    # At 1.7 s a check can catch the count just between the two replies
    # (exactly the late one) and take it for the next step's answer.
    late = [
        # RESYNCH is not looked at; REQUEST ICC counts 10, not 6: a full wait,
        # its area 21 E0 00 C1 21 00 fails the check over 10, so it passes.
        (1, 1, ALL_FRAMES, "ffpppp", EXPECTED, late_resynch_passes_request_icc),
        # REQUEST ICC got nothing (a bad block passes); SELECT FILE counts 12
        # and reads the REQUEST ICC reply's 90 00.
        (2, 1, ALL_FRAMES, "pffppp", EXPECTED, None),
        # READ BINARY got nothing: the file has bare keys, and a block of
        # which no byte arrived fails, although its 4 zero bytes would pass
        # the LRC check over LEN + 4 = 4.
        (4, 0, FIRST_FOUR, "pppf", BARE_KEYS, None),
        # EJECT ICC got nothing and passes; RESET CT counts 12 and fails the check.
        (5, 0, ALL_FRAMES, "ppppff", EXPECTED, late_eject_fails_reset_check),
        (6, 0, ALL_FRAMES, "pppppf", EXPECTED, None),
    ]
    for step, rc, sent, waits, file, check in late:
        rows.append(Fault(f"step_{step}_reply_after_1750_ms_too_late", ("--step-delay", f"{step}:1750"), rc, sent,
                          waits, file, premise=check))
    return rows


ROWS = [
    # Hang-up halfway through a reply: the rest of the exchanges time out.
    # A reply of 2 or 3 bytes, or none, is a bad block; SELECT FILE then
    # reads 00 00 (3 received, the rest cleared) and fails.
    Fault("drop_in_resynch_response", ("--drop", "1"), 0, FIRST_THREE, "fff", heard=1),
    Fault("drop_in_request_icc_reply", ("--drop", "2"), 0, FIRST_THREE, "pff", heard=2),
    Fault("drop_in_select_reply", ("--drop", "3"), 0, FIRST_THREE, "ppf", heard=3),
    # 112 of 224 bytes: kvk.txd from them, then the check over LEN + 4 fails.
    Fault("drop_in_read_binary_reply", ("--drop", "4"), 0, FIRST_FOUR, "pppf", file_from_read_binary, heard=4,
          premise=read_binary_block_bad),
    # EJECT ICC's 3 bytes pass as a bad block; RESET CT gets nothing: 2.
    Fault("drop_in_eject_reply", ("--drop", "5"), 0, ALL_FRAMES, "ppppff", EXPECTED, heard=5),
    Fault("drop_in_reset_ct_reply", ("--drop", "6"), 0, ALL_FRAMES, "pppppf", EXPECTED, heard=6),
    # 1000 bytes for one reply: 256 kept, the rest dropped, over by 1.15 s,
    # inside the window, so the next exchange is clean.
    Fault("flood_instead_of_request_icc_reply", ("--flood", "2:1000"), 1, ALL_FRAMES, "pfpppp", EXPECTED,
          premise=flood_at_request_icc_passes),
    Fault("flood_instead_of_read_binary_reply", ("--flood", "4:1000"), 0, FIRST_FOUR, "pppf", file_from_read_binary,
          premise=read_binary_block_bad),
    # Every block answered 21 81 00 A0: REQUEST ICC counts 4, a good block
    # whose status word is A0 00 (LRC, cleared byte): 0.
    Fault("r_block_81_for_every_block", ("--r-block-all", "81"), 0, [RESYNCH, REQUEST_ICC], "pf"),
    # 21 B1 00 90: the status word reads 90 00 everywhere. SELECT FILE is
    # resent once and passes on it; READ BINARY's 4-byte block has a good
    # LRC (LEN 0) but is an R-block, no card data: the read fails there,
    # with a kvk.txd of keys alone.
    Fault("r_block_b1_for_every_block", ("--r-block-all", "B1"), 0, ALL_WITH_SELECT_RESENT[:5], "pffff", BARE_KEYS),
    # Bytes the terminal sends before the first frame, as the PC raises
    # DTR: they reach the UART after the line opened, ahead of the RESYNCH
    # response, and count into that exchange, which then waits the full
    # window; 300 fill the buffer and its response is dropped. REQUEST ICC
    # starts from a reset count. (Bytes sent at DOSBox's start would be
    # discarded as the line opens or dropped by the nullmodem, as fast as
    # the session reached CARDREAD: stale bytes, test_fifo_left_on's.)
    Fault("junk_before_first_frame", ("--junk-on-connect", "5"), 1, ALL_FRAMES, "fppppp", EXPECTED, on_dtr=True),
    Fault("junk_before_first_frame_overfills_buffer", ("--junk-on-connect", "300"), 1, ALL_FRAMES, "fppppp",
          EXPECTED, on_dtr=True),
    # Bad LRC where the step does not check it or passes a bad block.
    Fault("resynch_response_bad_lrc", ("--bad-lrc", "1"), 1, ALL_FRAMES, "pppppp", EXPECTED),
    Fault("select_reply_bad_lrc_status_decides", ("--bad-lrc", "3"), 1, ALL_FRAMES, "pppppp", EXPECTED),
    Fault("eject_reply_bad_lrc_passes", ("--bad-lrc", "5"), 1, ALL_FRAMES, "pppppp", EXPECTED),
    # A kvk.txd that cannot be written, and READ BINARY failing after the attempt.
    Fault("read_only_kvk_txd_and_read_binary_bad_lrc", ("--bad-lrc", "4"), 0, FIRST_FOUR, "pppp", OLD_FILE,
          data={"KVK.TXD": OLD_FILE}, prepare=make_unwritable),
    *step_delays(),
]


def check_waits(row, terminal):
    times = [b["t"] for b in terminal.blocks if b["dir"] == "rx"]
    report = []
    for n in range(len(times) - 1):
        wait = times[n + 1] - times[n] - FRAME_SECONDS[row.sent[n]]
        kind = row.waits[n]
        fits = {"p": wait <= PROMPT_MOST, "f": FULL_LEAST <= wait <= WINDOW + WAIT_SLACK,
                "l": PROMPT_MOST <= wait <= WINDOW + WAIT_SLACK}[kind]
        report.append(f"{frame_names([row.sent[n]])[0]} {kind} {wait:.3f} s{'' if fits else '  <- wrong'}")
    if any(line.endswith("wrong") for line in report):
        raise AssertionError("waits between frames:\n      " + "\n      ".join(report) + f"\n{terminal.trace}")


def wait_bounds(frame, kind):
    """Least and most seconds one exchange takes. The least leaves out the
    frame's own time: DOSBox's UART takes a frame faster than the line would."""
    most = FRAME_SECONDS[frame] + {"p": REPLY_LENGTH[frame] * CHARACTER_SECONDS + 0.2, "f": WINDOW, "l": WINDOW}[kind]
    return {"p": 0.1, "f": WINDOW, "l": PROMPT_MOST}[kind], most


def check_run_time(row, result):
    start, end = (int(result.files[name].decode().strip(), 16) for name in ("T0.TXT", "T1.TXT"))
    seconds = (end - start) * TICK_SECONDS
    bounds = [wait_bounds(frame, kind) for frame, kind in zip(row.sent, row.waits)]
    least = sum(b[0] for b in bounds) - TICK_SECONDS
    most = sum(b[1] for b in bounds) + TICK_SECONDS + LOAD_AND_TEARDOWN
    if not least <= seconds <= most:
        raise AssertionError(f"CARDREAD ran {seconds:.2f} s by the BIOS ticks, expected {least:.2f} to {most:.2f} s")


def check_elapsed(row, result):
    most = SESSION_SECONDS + sum(FRAME_SECONDS[f] + WINDOW for f in row.sent)
    least = row.waits.count("f") * FULL_LEAST
    if not least <= result.elapsed <= most:
        raise AssertionError(f"DOSBox ran {result.elapsed:.2f} s, expected {least:.2f} to {most:.2f} s")


def check_fault(row):
    with Kvkterm(*row.options) as terminal, ExitStack() as stack:
        line = stack.enter_context(DtrLine(terminal)) if row.on_dtr else terminal
        presets = [f"SETUART.COM {n} {PRESET_DIVISOR} {PRESET_LCR} 00" for n in range(1, 5)]
        try:
            result = run(
                programs=["CARDREAD.EXE", "SETUART.COM", "TICKS.COM"],
                serial=[SERIAL_DUMMY, line.serial, SERIAL_DUMMY, SERIAL_DUMMY],
                cycles=CYCLES,
                timeout=40,
                data=row.data,
                prepare=row.prepare,
                keep=row.prepare is not None,
                batch=[*presets, pcstate("BEFORE"), "TICKS.COM > T0.TXT", runx("R", "CARDREAD.EXE", KEY + " 2"),
                       "TICKS.COM > T1.TXT", pcstate("AFTER")],
            )
        finally:
            if row.prepare is not None and "result" in locals():
                release(result.workdir)
    context = f"\n      terminal trace:\n{terminal.trace}"
    if result.timed_out:
        raise AssertionError(f"DOSBox timed out: {result.dosbox_output[-300:]!r}{context}")
    if row.premise:
        row.premise(terminal)
    if row.on_dtr:
        expect_equal("DTR rises, bytes the PC sent before DTR", (line.dtr_rises, line.lost), (1, 0))
    r = result.runx("R")
    expect_equal("exit code" + (context if r.rc != row.rc else ""), r.rc, row.rc)
    heard = row.sent[:row.heard] if row.heard is not None else row.sent
    expect_equal("frames received", frame_names(terminal.received()), frame_names(heard))
    expect_equal("console", (r.stdout, r.stderr), (b"", b""))
    expected_file = row.file(terminal) if callable(row.file) else row.file
    expect_equal("kvk.txd", result.files.get("KVK.TXD"), expected_file)
    before = result.pcstate("BEFORE")
    expect_equal("preset", (before["com2_divisor"], before["com2_lcr"]), (PRESET_DIVISOR, PRESET_LCR))
    expect_state("machine state after CARDREAD", result.pcstate("AFTER"),
                 dict(before, com2_divisor="000C", com2_lcr="1B"))
    check_waits(row, terminal)
    check_run_time(row, result)
    check_elapsed(row, result)


# A reply delayed by the terminal's clock lands inside or past a wait timed by
# the PC's: alone, as the load of other sessions stalls DOSBox, and run again
# on a failure. No event can serve: the PC sends nothing while it waits, so
# the terminal has only its own clock to place the reply against the PC's
# window, and the relation of the two clocks is what these rows test.
TIMED_BY_THE_HOST = {row.name for row in step_delays()}
CASES = [Case(row.name, lambda row=row: check_fault(row), alone=row.name in TIMED_BY_THE_HOST) for row in ROWS]
