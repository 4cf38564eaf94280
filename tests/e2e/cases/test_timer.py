"""The millisecond wait and CARDREAD's timing under each setting of the
8254's channel 0 a PC may be left with (SETPIT.COM): the IBM BIOS's mode 3
and SeaBIOS's mode 2, both with count 65536, and 1 kHz (mode 3, count 1193)
from a resident program that keeps the BIOS tick right; and behind a slow
timer interrupt (SLOWTICK.COM: 37.8 ms on each tick, interrupts disabled)
that delays the wait's samples past the count's wraps; and with BIOS
ticks handed on late and in pairs (PAIRTICK.COM: every 2nd or 4th IRQ0
held back and passed on with the next, as a virtual machine catching up a
lost tick does), where a wait must never end early; and behind a slow
timer hook that behaves (SLOWHOOK.COM: 20 ms with interrupts enabled on
every tick, after the BIOS's handler or before it), where a no-reply wait
keeps to 1.5 s -0/+3 % at both speeds and a read succeeds.

The waits are timed on DOSBox, at fixed cycles; on QEMU only the reads
run (in mode 3 and mode 2): its emulated processor, on a busy host, falls
behind the timer (IRQ0s lost, so the BIOS tick runs slow, and serial bytes
go out late), which would time the host's load, not the wait.

Per setting: WAITMS's 15 x 100 ms in the BIOS's ticks; Exchange's no-reply
wait against a silent peer (SERTEST); a whole read of the sample card
(exit 1, every frame, kvk.txd) with the timer's mode as it was. The time
of a successful read against its floor is a figure of scripts/bench."""

from runner.case import BOTH, DOSBOX, Case, expect_equal, note_rerun
from pcs.session import SERIAL_DUMMY, TcpPeer, pcstate, run, runx
from peers.terminal import ALL_FRAMES, Kvkterm, frame_names
from cases.test_cardread import EXPECTED, KEY
from cases.test_serial import receive_frames

# name, SETPIT.COM's arguments, the mode PCSTATE reads back, the PCs a read runs on
SETTINGS = (("mode_3", "3 0", "03", BOTH), ("mode_2", "2 0", "02", BOTH), ("1khz", "3 4A9", "03", DOSBOX))
CYCLES = 20000  # fixed, so that the emulated PC's speed does not follow the host's load
NO_REPLY_CYCLES = 3000  # fewer for the no-reply waits: a loaded host keeps up with them better
FRAME_SECONDS = 4 * 11 / 9600  # RESYNCH on the line
NO_REPLY, TOLERANCE = 1.5, 0.03
# DOSBox gathers a serial port's outgoing bytes for up to 12 ms before it
# sends them (txdelay), so a frame's first byte reaches the peer up to that
# late: the marks of a wait that is on time can be that much closer. A tick
# counted a period early makes a wait 55 ms short.
MARK_JITTER = 0.012
SLOW_TICK = "B000"  # 45056 clocks, 37.8 ms
SLOW_HOOK = "5D38"  # 23864 clocks, 20 ms
HOOK_ORDERS = (("after_the_bios", "A"), ("before_the_bios", "B"))
SPEEDS = (("cycles_max", "max"), ("cycles_3000", 3000))
# Behind the slow timer interrupt the count shows only the tail of each
# period's second half, as a faster timer whose tick counts every IRQ0
# would: the wait takes the period for that short, up to twice as long
# (1.5 s: up to 56 ticks in WAITMS, 3.08 s).
SLOW_TICK_LONGEST = 56 * 65536 / 1193182
PAIRED = ("2", "4")  # PAIRTICK.COM's n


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


def no_reply_sessions(setup, cycles=CYCLES, frames=3):
    """Exchange's no-reply waits (seconds), frames - 1 of one session:
    SERTEST sends RESYNCH `frames` times to a silent peer; first byte to
    first byte less the frame's own time on the line."""
    got = {}

    def silent(connection):
        connection.settimeout(30)
        got["frames"], _ = receive_frames(connection, frames)

    with TcpPeer(silent) as peer:
        result = run(programs=["SERTEST.EXE", "SETPIT.COM", "SLOWTICK.COM", "PAIRTICK.COM", "SLOWHOOK.COM"],
                     cycles=cycles,
                     serial=[SERIAL_DUMMY, peer.serial],
                     batch=[*setup, pcstate("SET"), runx("R", "SERTEST.EXE", f"2 {frames}")])
    times = [t for t, _ in got.get("frames", [])]
    if len(times) != frames or result.runx("R").rc != 1:
        raise AssertionError(f"{len(times)} frames, exit code {result.runx('R').rc}")
    return [b - a - FRAME_SECONDS for a, b in zip(times, times[1:])], result


def steady_no_reply_waits(setup, cycles=NO_REPLY_CYCLES, longest=NO_REPLY * (1 + TOLERANCE)):
    """Exchange's no-reply waits after `setup`, never shorter than 1.5 s
    (less MARK_JITTER), at most `longest` (3 % longer): the session's result. The first
    wait of a session is not judged short (the session's first frame
    reaches the peer later than the others: its waits measured 10 ms short
    on every timer setting). A session with a long wait is run again, up to three
    times in all: a loaded host stalls the emulated PC (1.6-1.9 s seen), and
    DOSBox then runs its time faster to catch up, which can bring the marks
    of the waits around it closer too. A short wait in a session without a
    long one fails at once."""
    for _ in range(3):
        waits, result = no_reply_sessions(setup, cycles=cycles, frames=4)
        shown = [round(w, 3) for w in waits]
        if any(w > longest for w in waits):
            note_rerun(f"no-reply waits {shown} s: one longer than {longest:.3f} s")
            continue
        if any(w < NO_REPLY - MARK_JITTER for w in waits[1:]):
            raise AssertionError(f"no-reply waits {shown} s: shorter than 1.5 s")
        return result
    raise AssertionError(f"no-reply waits {shown} s: longer than {longest:.3f} s in three sessions")


def no_reply_wait(arguments, mode):
    def case():
        result = steady_no_reply_waits([f"SETPIT.COM {arguments}"])
        timer_set(result, mode)
    return case


def read_session(setup, cycles=CYCLES):
    """A read of the sample card after `setup`: (result, terminal)."""
    with Kvkterm() as terminal:
        result = run(programs=["CARDREAD.EXE", "SETPIT.COM", "PAIRTICK.COM", "SLOWHOOK.COM"],
                     serial=[SERIAL_DUMMY, terminal.serial],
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
    # In mode 3, where the stall is longer than a half period. Each wait is
    # at least what it was asked for and at most twice that, as the count
    # shows a period a little over half as long as it is and the ticks make
    # up for the wraps it hides (without them the samples see 17 ms of count
    # per 55 ms tick, and 1.5 s would take about 5 s).
    result = run(programs=["WAITMS.EXE", "SETPIT.COM", "SLOWTICK.COM"], cycles=CYCLES, timeout=60,
                 batch=["SETPIT.COM 3 0", f"SLOWTICK.COM {SLOW_TICK}", runx("A", "WAITMS.EXE", "1 1500"),
                        runx("B", "WAITMS.EXE", "15 100")])
    whole, steps = waitms_ticks(result.runx("A")), waitms_ticks(result.runx("B"))
    # 1.5 s: 27 ticks from 1.483 s, 56 up to 3.08 s.
    if not 27 <= whole <= 56:
        raise AssertionError(f"1 x 1500 ms took {whole} ticks: {result.runx('A').stdout!r}")
    # 15 x 100 ms: twice that, and a stall late for each: up to 3.6 s, 66 ticks.
    if not 27 <= steps <= 66:
        raise AssertionError(f"15 x 100 ms took {steps} ticks: {result.runx('B').stdout!r}")


def no_reply_wait_paired_ticks(every):
    def case():
        # A tick handed on a period late must not count as a wrap since the
        # wait began (the fault made these waits 1.2-1.3 s).
        steady_no_reply_waits([f"PAIRTICK.COM {every}"])
    return case


def no_reply_wait_slow_tick_paired():
    # The slow timer interrupt in front of PAIRTICK, so that it works on
    # every IRQ0: each tick of a pair is a wrap of its own, and the waits
    # keep the slow interrupt's own bound (counting a pair as one tick made
    # them longer still).
    steady_no_reply_waits(["PAIRTICK.COM 2", f"SLOWTICK.COM {SLOW_TICK}"], cycles=CYCLES,
                          longest=SLOW_TICK_LONGEST)


def no_reply_wait_behind_slow_hook(order, cycles):
    def case():
        # Each 100 ms step due while the hook works ends when it returns;
        # steps of their own added those overruns up (1.64-1.66 s).
        steady_no_reply_waits([f"SLOWHOOK.COM {order} {SLOW_HOOK}"], cycles=cycles)
    return case


def read_behind_slow_hook(order):
    def case():
        result, terminal = read_session([f"SLOWHOOK.COM {order} {SLOW_HOOK}"])
        expect_equal("exit code", result.runx("R").rc, 1)
        expect_equal("frames received", frame_names(terminal.received()), frame_names(ALL_FRAMES))
        expect_equal("kvk.txd", result.files.get("KVK.TXD"), EXPECTED)
    return case


def read_paired_ticks(every):
    def case():
        result, terminal = read_session([f"PAIRTICK.COM {every}"])
        expect_equal("exit code", result.runx("R").rc, 1)
        expect_equal("frames received", frame_names(terminal.received()), frame_names(ALL_FRAMES))
        expect_equal("kvk.txd", result.files.get("KVK.TXD"), EXPECTED)
    return case


# The no-reply waits are timed by the host's clock: alone, as the load of
# other sessions stalls DOSBox and then lets it catch up, and run again when
# a wait is long. No event can end or time them instead: what is judged is
# how long the PC waits on the line, which only a clock outside the PC can
# measure (the peer's marks); the PC's own ticks are what the wait counts,
# and those are judged without the host (the wait_15x100ms cases).
CASES = [
    Case(f"{kind}_{name}", make(arguments, mode), pcs if kind == "read" else DOSBOX, alone=kind == "no_reply_wait")
    for name, arguments, mode, pcs in SETTINGS
    for kind, make in (("wait_15x100ms", wait_in_ticks), ("no_reply_wait", no_reply_wait), ("read", read_card))
] + [Case("wait_behind_slow_timer_interrupt", slow_timer_interrupt)]
CASES += [Case(f"no_reply_wait_paired_ticks_{every}", no_reply_wait_paired_ticks(every), alone=True)
          for every in PAIRED]
CASES += [Case(f"read_paired_ticks_{every}", read_paired_ticks(every), BOTH) for every in PAIRED]
CASES += [Case("no_reply_wait_slow_tick_paired", no_reply_wait_slow_tick_paired, alone=True)]
CASES += [Case(f"no_reply_wait_behind_slow_hook_{where}_{speed}", no_reply_wait_behind_slow_hook(order, cycles),
               alone=True)
          for where, order in HOOK_ORDERS for speed, cycles in SPEEDS]
CASES += [Case(f"read_behind_slow_hook_{where}", read_behind_slow_hook(order)) for where, order in HOOK_ORDERS]
