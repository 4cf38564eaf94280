"""The millisecond wait and CARDREAD's timing under each setting of the
8254's channel 0 a PC may be left with (SETPIT.COM): the IBM BIOS's mode 3
and SeaBIOS's mode 2, both with count 65536, and 1 kHz (mode 3, count 1193)
from a resident program that keeps the BIOS tick right; and behind a slow
timer interrupt (SLOWTICK.COM: 37.8 ms on each tick, interrupts disabled)
that delays the wait's samples past the count's wraps.

The waits are timed on DOSBox, at fixed cycles; on QEMU only the reads
run (in mode 3 and mode 2): its emulated processor, on a busy host, falls
behind the timer (IRQ0s lost, so the BIOS tick runs slow, and serial bytes
go out late), which would time the host's load, not the wait.

Per setting: WAITMS's 15 x 100 ms in the BIOS's ticks; Exchange's no-reply
wait against a silent peer (SERTEST); a whole read of the sample card
(exit 1, every frame, kvk.txd) with the timer's mode as it was. The time
of a successful read against its floor is a figure of scripts/bench."""

from runner.case import BOTH, DOSBOX, Case, expect_equal
from pcs.session import SERIAL_DUMMY, TcpPeer, pcstate, run, runx
from peers.terminal import ALL_FRAMES, Kvkterm, frame_names
from cases.test_cardread import EXPECTED, KEY
from cases.test_serial import receive_frames

# name, SETPIT.COM's arguments, the mode PCSTATE reads back, the PCs a read runs on
SETTINGS = (("mode_3", "3 0", "03", BOTH), ("mode_2", "2 0", "02", BOTH), ("1khz", "3 4A9", "03", DOSBOX))
CYCLES = 20000  # fixed, so that the emulated PC's speed does not follow the host's load
FRAME_SECONDS = 4 * 11 / 9600  # RESYNCH on the line
NO_REPLY, TOLERANCE = 1.5, 0.03
SLOW_TICK = "B000"  # 45056 clocks, 37.8 ms


def waitms_ticks(got):
    return int(got.stdout.split(b": ")[1].split(b" ")[0])


def timer_set(result, mode):
    expect_equal("channel 0's mode after SETPIT", result.pcstate("SET")["timer0_mode"], mode)


def wait_in_ticks(arguments, mode):
    def case():
        # 15 x 100 ms from a tick edge: 1.5 s is 27.3 ticks; the tick count
        # read at the end is 27 for anything from 1.483 s to 1.538 s.
        result = run(programs=["WAITMS.EXE", "SETPIT.COM"], cycles=CYCLES,
                     batch=[f"SETPIT.COM {arguments}", pcstate("SET"), runx("A", "WAITMS.EXE", "15 100")])
        timer_set(result, mode)
        got = result.runx("A")
        if waitms_ticks(got) not in (27, 28):
            raise AssertionError(f"15 x 100 ms took {waitms_ticks(got)} ticks: {got.stdout!r}")
    return case


def no_reply_sessions(setup, sessions=1, cycles=CYCLES):
    """Exchange's no-reply waits (seconds), two per session: SERTEST sends
    RESYNCH 3 times to a silent peer; first byte to first byte less the
    frame's own time on the line."""
    waits = []
    for _ in range(sessions):
        got = {}

        def silent(connection):
            connection.settimeout(30)
            got["frames"], _ = receive_frames(connection, 3)

        with TcpPeer(silent) as peer:
            result = run(programs=["SERTEST.EXE", "SETPIT.COM", "SLOWTICK.COM"], cycles=cycles,
                         serial=[SERIAL_DUMMY, peer.serial],
                         batch=[*setup, pcstate("SET"), runx("R", "SERTEST.EXE", "2 3")])
        times = [t for t, _ in got.get("frames", [])]
        if len(times) != 3 or result.runx("R").rc != 1:
            raise AssertionError(f"{len(times)} frames, exit code {result.runx('R').rc}")
        waits += [b - a - FRAME_SECONDS for a, b in zip(times, times[1:])]
    return waits, result


def no_reply_wait(arguments, mode):
    def case():
        waits, result = no_reply_sessions([f"SETPIT.COM {arguments}"])
        timer_set(result, mode)
        for wait in waits:
            if abs(wait - NO_REPLY) > NO_REPLY * TOLERANCE:
                raise AssertionError(f"no-reply waits {[round(w, 3) for w in waits]} s, expected 1.5 s +-3 %")
    return case


def read_session(setup, cycles=CYCLES):
    """A read of the sample card after `setup`: (result, terminal)."""
    with Kvkterm() as terminal:
        result = run(programs=["CARDREAD.EXE", "SETPIT.COM"], serial=[SERIAL_DUMMY, terminal.serial],
                     cycles=cycles, batch=[*setup, pcstate("SET"), runx("R", "CARDREAD.EXE", KEY + " 2"),
                                           pcstate("AFTER")])
    return result, terminal


def read_card(arguments, mode):
    def case():
        result, terminal = read_session([f"SETPIT.COM {arguments}"])
        timer_set(result, mode)
        expect_equal("exit code", result.runx("R").rc, 1)
        expect_equal("frames received", frame_names(terminal.received()), frame_names(ALL_FRAMES))
        expect_equal("kvk.txd", result.files.get("KVK.TXD"), EXPECTED)
        expect_equal("channel 0's mode afterwards", result.pcstate("AFTER")["timer0_mode"], mode)
    return case


def slow_timer_interrupt():
    # In mode 3, where the stall is longer than a half period. Each wait is at least what it was asked for and at most what a stall
    # at the very end and the tick's lower bound add; without that bound the
    # samples see only 10 ms of count per 55 ms tick in mode 3, and 1.5 s
    # would take about 8 s.
    result = run(programs=["WAITMS.EXE", "SETPIT.COM", "SLOWTICK.COM"], cycles=CYCLES, timeout=60,
                 batch=["SETPIT.COM 3 0", f"SLOWTICK.COM {SLOW_TICK}", runx("A", "WAITMS.EXE", "1 1500"),
                        runx("B", "WAITMS.EXE", "15 100")])
    whole, steps = waitms_ticks(result.runx("A")), waitms_ticks(result.runx("B"))
    # 1.5 s: 27 ticks from 1.483 s, 29 up to 1.648 s.
    if whole not in (27, 28, 29):
        raise AssertionError(f"1 x 1500 ms took {whole} ticks: {result.runx('A').stdout!r}")
    # 15 x 100 ms: up to 2.75 s, 50 ticks.
    if not 27 <= steps <= 50:
        raise AssertionError(f"15 x 100 ms took {steps} ticks: {result.runx('B').stdout!r}")


CASES = [
    Case(f"{kind}_{name}", make(arguments, mode), pcs if kind == "read" else DOSBOX)
    for name, arguments, mode, pcs in SETTINGS
    for kind, make in (("wait_15x100ms", wait_in_ticks), ("no_reply_wait", no_reply_wait), ("read", read_card))
] + [Case("wait_behind_slow_timer_interrupt", slow_timer_interrupt)]
