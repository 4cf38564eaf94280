"""CARDREAD.EXE after an earlier program left the 16550's FIFO on (SETUART
writes FCR before the first run), at each trigger level and with the FIFO
off, with and without bytes waiting in the UART when a read starts. Reads
in a row in one session: CARDREAD never writes FCR, so every run finds the
FIFO as the first did.

Bytes waiting: 20 garbage bytes, more than the FIFO holds (DOSBox keeps 16
and flags an overrun), sent to the PC after each read's last frame, in the
pause before the next run, which lasts until WAITDATA sees them in the UART
(and DOSBox's nullmodem has dropped what did not fit). CARDREAD discards
what waits as the line opens; QEMU's FIFO takes bytes only up to its
trigger level and hands the rest on as it is read, and CARDREAD discards
those too, until the line has been quiet for two character times. A first read with nothing waiting comes ahead of
the three with bytes waiting, so that they land only once SETUART has set
the FIFO. Every read must succeed, after the six frames, and the PC must be
as found (the line's speed and format excepted).

Stale bytes cost no wait: in one session with the FIFO on (trigger 14), a
clean read, reads that start with 3, 6, 16 and 20 bytes sent before them
(DOSBox's FIFO keeps 16 of them; QEMU's fills only up to its trigger level,
14, and the rest come one character time apart as it is read), and a clean
read again. CARDREAD discards them as the line opens, so each read sends the six
frames once and waits, exchange by exchange, as many 100 ms steps as the
clean reads: its time is theirs (the steps are counted from the intervals
between the frames; the case runs alone, as a loaded host moves them). `scripts/bench fifo` prints the read times side by side."""

from runner.case import BOTH, DOSBOX, Case, expect_equal, expect_state, require
from pcs.session import SERIAL_DUMMY, current_pc, pcstate, run, runx
from peers.serial_peers import JunkAfterEachRead
from peers.terminal import ALL_FRAMES, Kvkterm, frame_names

KEY = "KVK-READER-1"
RUNS = 3
CYCLES = 20000
PROGRAMS = ["CARDREAD.EXE", "SETUART.COM", "WAITTICK.COM", "WAITDATA.COM"]
WAITING_BYTES = 20
PAUSE_TICKS = 14  # before the first run, and after a run that no bytes follow
# After a run that bytes follow: WAITDATA waits (at most JUNK_BOUND_TICKS,
# hex) until they show in LSR, so that the next run starts with them
# waiting, then WAITTICK lets DOSBox's nullmodem fill the FIFO and drop
# what it cannot hold (20 ms after).
JUNK_BOUND_TICKS = 36
JUNK_SETTLE_TICKS = 3
STALE_BYTES = {"dosbox": (3, 6, 16, 20), "qemu": (3, 6, 14, 16, 20)}
STALE_FCR = "C1"  # on, trigger 14
CHARACTER = 11 / 9600
STEP = 0.1
FIFO_CONTROL = {"fifo_off": "00", "trigger_1": "01", "trigger_4": "41", "trigger_8": "81", "trigger_14": "C1"}


def without_line_settings(state):
    return {k: v for k, v in state.items() if k not in ("com2_lcr", "com2_divisor")}


def after_run(n, bytes_follow):
    if not bytes_follow:
        return [f"WAITTICK.COM {PAUSE_TICKS}"]
    return [runx(f"J{n}", "WAITDATA.COM", f"2 {JUNK_BOUND_TICKS}"), f"WAITTICK.COM {JUNK_SETTLE_TICKS}"]


def require_bytes_before_each_read(line, result, followed):
    """followed: the runs after which bytes were sent, for the next."""
    require(line.late == 0, f"bytes waiting as each read starts: {line.late} burst(s) went out after the next"
            " read had begun")
    missing = [n for n in followed if result.runx(f"J{n}").rc != 0]
    require(not missing, f"bytes waiting in the UART after run(s) {missing}: WAITDATA saw none")


def fifo_case(fcr, waiting):
    def case():
        runs = RUNS + 1 if waiting else RUNS
        batch = [f"SETUART.COM 2 0030 02 00 {fcr}", f"WAITTICK.COM {PAUSE_TICKS}", pcstate("BEFORE")]
        for n in range(runs):
            batch += [runx(f"R{n}", "CARDREAD.EXE", f"{KEY} 2"), *after_run(n, waiting)]
        batch.append(pcstate("AFTER"))
        with Kvkterm(connect_timeout=60) as terminal:
            if waiting:
                with JunkAfterEachRead(terminal, WAITING_BYTES) as line:
                    result = run(programs=PROGRAMS, batch=batch,
                                 serial=[SERIAL_DUMMY, line.serial], cycles=CYCLES, timeout=90)
            else:
                result = run(programs=PROGRAMS, batch=batch, serial=[SERIAL_DUMMY, terminal.serial], cycles=CYCLES, timeout=90)
        assert not result.timed_out, "session timed out"
        if waiting:
            require_bytes_before_each_read(line, result, range(runs))
        expect_equal("exit codes", [result.runx(f"R{n}").rc for n in range(runs)], [1] * runs)
        expect_equal("frames the terminal received", frame_names(terminal.received()),
                     frame_names(ALL_FRAMES * runs))
        if waiting:
            expect_equal("bursts of bytes sent to the PC after the reads", line.bursts, runs)
        expect_state("PC after the reads", without_line_settings(result.pcstate("AFTER")),
                     without_line_settings(result.pcstate("BEFORE")))

    return case


# On QEMU's 16550A too: the lowest and highest trigger level, bytes waiting.
ON_QEMU_TOO = {("trigger_1", True), ("trigger_14", True)}

CASES = [
    Case(f"{level}_{'bytes_waiting' if waiting else 'nothing_waiting'}_three_reads", fifo_case(fcr, waiting),
         BOTH if (level, waiting) in ON_QEMU_TOO else DOSBOX)
    for level, fcr in FIFO_CONTROL.items()
    for waiting in (True, False)
]


class StaleReads:
    """One session of stale_bytes_session: reads[n] is read n's frames from
    the terminal's log; waiting[n] the bytes that waited when it started."""

    def __init__(self, result, terminal, line, waiting):
        self.result, self.line, self.waiting = result, line, waiting
        rx = [b for b in terminal.blocks if b["dir"] == "rx"]
        tx = [b for b in terminal.blocks if b["dir"] == "tx"]
        per = len(ALL_FRAMES)
        self.frames = [b["data"] for b in rx]
        self.reads = [rx[n * per:(n + 1) * per] for n in range(len(waiting))]
        self.replies = [tx[n * per:(n + 1) * per] for n in range(len(waiting))]

    def steps(self, n):
        """Wait steps of read n's exchanges but the last: the interval from
        one frame to the next, less the next frame's time on the line, in
        whole 100 ms steps."""
        read = self.reads[n]
        return [round((b["t"] - a["t"] - len(b["data"]) * CHARACTER) / STEP) for a, b in zip(read, read[1:])]

    def seconds(self, n):
        """First frame in to the end of the last reply out."""
        last = self.replies[n][-1]
        return last["t"] + len(last["data"]) * CHARACTER - self.reads[n][0]["t"]


def stale_bytes_session(pc=None):
    pc = pc or current_pc()
    waiting = (0, *STALE_BYTES[pc], 0)
    batch = [f"SETUART.COM 2 0030 02 00 {STALE_FCR}", f"WAITTICK.COM {PAUSE_TICKS}", pcstate("BEFORE")]
    for n in range(len(waiting)):
        batch += [runx(f"R{n}", "CARDREAD.EXE", f"{KEY} 2"), *after_run(n, n + 1 < len(waiting) and waiting[n + 1])]
    batch.append(pcstate("AFTER"))
    with Kvkterm(connect_timeout=60) as terminal:
        # After read n, the bytes that read n + 1 finds.
        with JunkAfterEachRead(terminal, list(waiting[1:])) as line:
            result = run(pc=pc, programs=PROGRAMS, batch=batch,
                         serial=[SERIAL_DUMMY, line.serial], cycles=CYCLES, timeout=90)
    return StaleReads(result, terminal, line, waiting)


def stale_bytes_cost_no_wait():
    s = stale_bytes_session()
    assert not s.result.timed_out, "session timed out"
    runs = len(s.waiting)
    require_bytes_before_each_read(s.line, s.result, [n for n in range(runs - 1) if s.waiting[n + 1]])
    expect_equal("exit codes", [s.result.runx(f"R{n}").rc for n in range(runs)], [1] * runs)
    expect_equal("frames the terminal received", frame_names(s.frames), frame_names(ALL_FRAMES * runs))
    expect_equal("bursts of bytes sent to the PC after the reads", s.line.bursts, runs - 2)
    clean = [s.steps(n) for n, count in enumerate(s.waiting) if count == 0]
    expect_equal("wait steps of the two clean reads", clean[0], clean[1])
    expect_equal(f"wait steps of the reads with bytes waiting {s.waiting[1:-1]}",
                 [s.steps(n) for n, count in enumerate(s.waiting) if count], [clean[0]] * (runs - 2))
    expect_state("PC after the reads", without_line_settings(s.result.pcstate("AFTER")),
                 without_line_settings(s.result.pcstate("BEFORE")))


# Its steps come from the terminal's marks, which the host's clock sets: a
# loaded host moved READ BINARY's long reply over a step's edge (4 steps
# against 3) and two marks of QEMU's by half a step each, in one full run
# of ten at full parallelism. Alone, as the cases the host's clock judges.
CASES.append(Case("stale_bytes_in_fifo_cost_no_wait", stale_bytes_cost_no_wait, BOTH, alone=True))
