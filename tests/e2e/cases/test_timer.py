"""The millisecond wait and CARDREAD's timing under each setting of the
8254's channel 0 a PC may be left with (SETPIT.COM), one table: mode 2 and
mode 3, at the BIOS's rate, a little faster (59659), twice as fast and at
1 kHz, with the BIOS tick kept by a resident program that chains every
55 ms or counting every IRQ0, on DOSBox at cycles=max and at 3000 and on
QEMU. Per row, an Exchange to a silent peer timed inside the PC by the
RTC's periodic interrupt (SERTEST T: 1500 ms -0/+3 %; on DOSBox, whose time
follows its cycles, and on QEMU with its time following its instructions,
whatever the host's load does to the emulator) and a read of the sample
card; and three exchanges with the terminal, each a wait step, at least
100 ms by the RTC. Then what the PC's 8254 shows a sampling program
(PITSAMP), as the simulated 8254 models it. And behind a slow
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

from runner.case import BOTH, DOSBOX, QEMU, Case, HostStalled, expect_equal, require
from pcs.session import SERIAL_DUMMY, TcpPeer, current_pc, pcstate, run, runx
from peers.terminal import ALL_FRAMES, Kvkterm, frame_names
from cases.test_cardread import EXPECTED, KEY
from cases.test_serial import read_until_closed, receive_frames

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
    first byte less the frame's own time on the line. Also the seconds the
    emulated PC's own clock lost against the host's meanwhile (lost_time)."""
    got = {}

    def silent(connection):
        connection.settimeout(30)
        got["frames"], _ = receive_frames(connection, frames)

    with TcpPeer(silent) as peer:
        result = run(programs=["SERTEST.EXE", "SETPIT.COM", "SLOWTICK.COM", "PAIRTICK.COM", "SLOWHOOK.COM",
                               "TICKS.COM"],
                     cycles=cycles,
                     serial=[SERIAL_DUMMY, peer.serial],
                     batch=[*setup, pcstate("SET"), "TICKS.COM > T0.TXT", runx("R", "SERTEST.EXE", f"2 {frames}"),
                            "TICKS.COM > T1.TXT"])
    times = [t for t, _ in got.get("frames", [])]
    if len(times) != frames or result.runx("R").rc != 1:
        raise AssertionError(f"{len(times)} frames, exit code {result.runx('R').rc}")
    return [b - a - FRAME_SECONDS for a, b in zip(times, times[1:])], result, lost_time(result, times)


TICK_SECONDS = 65536 / 1193182


def lost_time(result, times):
    """Seconds by which the PC's BIOS ticks across SERTEST fall short of
    what the host's clock saw go by: the frames' span and the last no-reply
    wait after them (less two ticks for where each reading fell within its
    tick). DOSBox catches up a stall of up to 20 ms; past that, the host's
    stall is time the emulated PC never had."""
    ticks = int(result.file("T1.TXT"), 16) - int(result.file("T0.TXT"), 16)
    return (times[-1] - times[0] + NO_REPLY) - (ticks + 2) * TICK_SECONDS


def steady_no_reply_waits(setup, cycles=NO_REPLY_CYCLES, longest=NO_REPLY * (1 + TOLERANCE)):
    """Exchange's no-reply waits after `setup`, never shorter than 1.5 s
    (less MARK_JITTER), at most `longest` (3 % longer): the session's result. The first
    wait of a session is not judged short (the session's first frame
    reaches the peer later than the others: its waits measured 10 ms short
    on every timer setting). A long wait fails the case unless the PC's own
    clock shows the host stalled the session (lost_time): a loaded host
    stalls the emulated PC (1.6-1.9 s seen), and the runner then runs the
    case again (HostStalled). A short wait fails at once."""
    waits, result, lost = no_reply_sessions(setup, cycles=cycles, frames=4)
    shown = [round(w, 3) for w in waits]
    if any(w > longest for w in waits):
        if lost > 0:
            raise HostStalled(f"no-reply waits {shown} s, one longer than {longest:.3f} s, and the PC's clock"
                              f" {lost * 1000:.0f} ms behind the host's")
        raise AssertionError(f"no-reply waits {shown} s: one longer than {longest:.3f} s, the PC's clock not behind"
                             f" the host's ({-lost * 1000:.0f} ms to spare)")
    if any(w < NO_REPLY - MARK_JITTER for w in waits[1:]):
        raise AssertionError(f"no-reply waits {shown} s: shorter than 1.5 s")
    return result


def read_session(setup, cycles=CYCLES):
    """A read of the sample card after `setup`: (result, terminal)."""
    with Kvkterm() as terminal:
        result = run(programs=["CARDREAD.EXE", "SETPIT.COM", "PAIRTICK.COM", "SLOWHOOK.COM"],
                     serial=[SERIAL_DUMMY, terminal.serial],
                     cycles=cycles, batch=[*setup, pcstate("SET"), runx("R", "CARDREAD.EXE", KEY + " 2"),
                                           pcstate("AFTER")])
    return result, terminal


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


# The table: (name, SETPIT count) x (name, SETPIT's tick option) x mode x PC.
TABLE_RELOADS = (("65536", "0"), ("59659", "E90B"), ("32768", "8000"), ("1193", "4A9"))
TABLE_TICKS = (("tick_kept", ""), ("tick_every_irq0", " D"))
TABLE_PCS = (("cycles_max", DOSBOX, "max"), ("cycles_3000", DOSBOX, 3000), ("qemu", QEMU, "max"))
RTC_TICKS_PER_SECOND = 1024


def silent_peer(connection):
    read_until_closed(connection)


def exchange_ms(captured):
    """SERTEST T's "took N" (RTC ticks) per exchange -> the exchanges' times
    in ms, at least: the count read at each end may lag by a tick."""
    text = captured.stdout.decode("ascii", "replace")
    took = [line.split()[1] for line in text.splitlines() if line.startswith("took ")]
    if not took or len(took) != len(text.splitlines()):
        raise AssertionError(f"SERTEST T: {text!r}")
    return [(int(n) + 1) * 1000 / RTC_TICKS_PER_SECOND for n in took]


STEP_EXCHANGES = 3  # RESYNCH answered at once: each exchange one 100 ms step


def table_session(mode, count, tick, cycles):
    """The table's row, one session. SERTEST T times inside the PC, by the
    RTC, an exchange with a silent peer on COM1 (the no-reply wait) and three
    with the terminal on COM2, which answers at once (the first wait step);
    then CARDREAD reads the sample card on COM2. The PC's time owes nothing
    to the host's load: DOSBox's follows its cycles, and QEMU's is made to
    follow its instructions (its own is the host's clock, whose load stalls
    the PC and loses RTC ticks). Returns (the result, the terminal, the
    no-reply exchange's ms, the answered exchanges' ms)."""
    with TcpPeer(silent_peer) as peer, Kvkterm() as terminal:
        result = run(programs=["SERTEST.EXE", "CARDREAD.EXE", "SETPIT.COM"], cycles=cycles,
                     serial=[peer.serial, terminal.serial], timeout=60, instruction_clock=True,
                     batch=[f"SETPIT.COM {mode} {count}{tick}", pcstate("SET"), runx("N", "SERTEST.EXE", "1 1 T"),
                            runx("A", "SERTEST.EXE", f"2 {STEP_EXCHANGES} T"), runx("R", "CARDREAD.EXE", KEY + " 2"),
                            pcstate("AFTER")])
    expect_equal("SERTEST's exit code with a silent peer", result.runx("N").rc, 1)
    expect_equal("SERTEST's exit code with the terminal", result.runx("A").rc, 0)
    [no_reply] = exchange_ms(result.runx("N"))
    return result, terminal, no_reply, exchange_ms(result.runx("A"))


def timer_table_row(mode, count, tick, cycles):
    def case():
        result, terminal, no_reply, steps = table_session(mode, count, tick, cycles)
        timer_set(result, f"0{mode}")
        # The exchange: RESYNCH on the line (4.6 ms), then the no-reply wait.
        if not NO_REPLY * 1000 <= no_reply <= NO_REPLY * 1000 * (1 + TOLERANCE) + 5:
            raise AssertionError(f"no-reply exchange took {no_reply:.1f} ms by the RTC, not 1500 ms -0/+3 %")
        if min(steps) < 100:
            raise AssertionError(f"answered exchanges took {steps} ms by the RTC: a wait step shorter than 100 ms")
        expect_equal("exit code", result.runx("R").rc, 1)
        read = terminal.received()[-len(ALL_FRAMES):]
        expect_equal("frames received", frame_names(read), frame_names(ALL_FRAMES))
        expect_equal("kvk.txd", result.files.get("KVK.TXD"), EXPECTED)
        expect_equal("channel 0's mode afterwards", result.pcstate("AFTER")["timer0_mode"], f"0{mode}")
    return case


TABLE_CASES = [
    Case(f"table_mode_{mode}_count_{reload}_{tick_name}_{pc_name}", timer_table_row(mode, count, tick, cycles), pcs)
    for reload, count in TABLE_RELOADS
    for mode in (2, 3)
    for tick_name, tick in TABLE_TICKS
    for pc_name, pcs, cycles in TABLE_PCS
]


# What the PC's 8254 shows a program that samples it as the wait does
# (PITSAMP: tick, status, count), per PC and setting: the properties that
# the simulated 8254's Emulation options model (its own tests check them
# there), each of which a sample shows or breaks by itself.
SAMPLED_SETTINGS = (("2", 1193, "4A9 D"), ("3", 1193, "4A9 D"), ("2", 65536, "0"), ("3", 65536, "0"))


def channel0_samples(mode, arguments):
    result = run(programs=["PITSAMP.EXE", "SETPIT.COM"], cycles=3000, timeout=60,
                 batch=[f"SETPIT.COM {mode} {arguments}", runx("S", "PITSAMP.EXE", "6000")])
    samples = []
    for line in result.runx("S").stdout.decode("ascii").splitlines():
        _, shown, count = line.split()
        samples.append((shown in "HT", shown in "3T", int(count, 16)))
    require(len(samples) == 6000, f"PITSAMP gave {len(samples)} samples")
    return samples


def channel0_as_modelled(mode, reload, arguments):
    def case():
        samples = channel0_samples(mode, arguments)
        expect_equal("the mode in the status", {mode3 for _, mode3, _ in samples}, {mode == "3"})
        counts = [count for _, _, count in samples]
        top = reload & 0xFFFF
        if current_pc() == "dosbox":
            # A clock's worth less than the data sheet: the count never shows an
            # even top; mode 2's status shows OUT0 high throughout, mode 3's
            # counts are even.
            if mode == "2":
                expect_equal("OUT0 in mode 2's status", {out for out, _, _ in samples}, {True})
                if top and max(counts) >= top:
                    raise AssertionError(f"mode 2 showed {max(counts)}, the reload {reload} or more")
            else:
                expect_equal("odd counts in mode 3", [c for c in counts if c % 2], [])
        else:
            # QEMU counts an odd reload's first half in mode 3 by odd numbers
            # (OUT0 high), its second by even ones, and reads its clock again
            # for the status: a count near a half's end may come with the
            # next half's OUT0, further from it when the host preempted QEMU
            # between the two (seen: 1, 3, 10). Mode 2 counts from the reload to 1.
            if mode == "3" and reload % 2:
                apart = [(out, c) for out, _, c in samples if (c % 2 == 1) != out]
                if len(apart) > len(samples) // 100 or not any(out and c % 2 for out, _, c in samples):
                    raise AssertionError(f"OUT0 high with odd counts, low with even ones: {len(apart)} of "
                                         f"{len(samples)} samples not so, {apart[:8]}")
            elif mode == "3":
                expect_equal("odd counts in mode 3", [c for c in counts if c % 2], [])
            elif top:
                expect_equal("mode 2 counts outside 1 to the reload", [c for c in counts if not 1 <= c <= top], [])
    return case


CHANNEL0_CASES = [Case(f"channel0_as_modelled_mode_{mode}_count_{reload}", channel0_as_modelled(mode, reload, arguments),
                       BOTH)
                  for mode, reload, arguments in SAMPLED_SETTINGS]


# The no-reply waits of the slow interrupt and hook cases are timed by the
# host's clock: alone, as the load of other sessions stalls DOSBox and then
# lets it catch up, and run again when a wait is long (what is judged is how
# long the PC waits on the line, the peer's marks). The table times its
# no-reply waits inside the PC instead (the RTC), and the PC's own ticks
# judge the wait_15x100ms cases.
CASES = [Case(f"wait_15x100ms_{name}", wait_in_ticks(arguments, mode)) for name, arguments, mode, _ in SETTINGS]
CASES += TABLE_CASES + CHANNEL0_CASES
CASES += [Case("wait_behind_slow_timer_interrupt", slow_timer_interrupt)]
CASES += [Case(f"no_reply_wait_paired_ticks_{every}", no_reply_wait_paired_ticks(every), alone=True)
          for every in PAIRED]
CASES += [Case(f"read_paired_ticks_{every}", read_paired_ticks(every), BOTH) for every in PAIRED]
CASES += [Case("no_reply_wait_slow_tick_paired", no_reply_wait_slow_tick_paired, alone=True)]
CASES += [Case(f"no_reply_wait_behind_slow_hook_{where}_{speed}", no_reply_wait_behind_slow_hook(order, cycles),
               alone=True)
          for where, order in HOOK_ORDERS for speed, cycles in SPEEDS]
CASES += [Case(f"read_behind_slow_hook_{where}", read_behind_slow_hook(order)) for where, order in HOOK_ORDERS]
