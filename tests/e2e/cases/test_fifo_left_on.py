"""CARDREAD.EXE after an earlier program left the 16550's FIFO on (SETUART
writes FCR before the first run), at each trigger level and with the FIFO
off, with and without bytes waiting in the UART when a read starts. Reads
in a row in one session: CARDREAD never writes FCR, so every run finds the
FIFO as the first did.

Bytes waiting: 20 garbage bytes, more than the FIFO holds (DOSBox keeps 16
and flags an overrun), sent to the PC after each read's last frame, in the
pause before the next run; they count into the RESYNCH exchange, whose reply
CARDREAD does not look at. A first read with nothing waiting comes ahead of
the three with bytes waiting, so that they land only once SETUART has set
the FIFO. Every read must succeed, after the six frames, and the PC must be
as found (the line's speed and format excepted)."""

from runner.case import BOTH, DOSBOX, Case, expect_equal, expect_state
from pcs.session import SERIAL_DUMMY, pcstate, run, runx
from peers.serial_peers import JunkAfterEachRead
from peers.terminal import ALL_FRAMES, Kvkterm, frame_names

KEY = "KVK-READER-1"
RUNS = 3
CYCLES = 20000
WAITING_BYTES = 20
PAUSE_TICKS = 14  # between runs: the bytes sent 0.4 s after the last frame land first
FIFO_CONTROL = {"fifo_off": "00", "trigger_1": "01", "trigger_4": "41", "trigger_8": "81", "trigger_14": "C1"}


def without_line_settings(state):
    return {k: v for k, v in state.items() if k not in ("com2_lcr", "com2_divisor")}


def fifo_case(fcr, waiting):
    def case():
        runs = RUNS + 1 if waiting else RUNS
        batch = [f"SETUART.COM 2 0030 02 00 {fcr}", f"WAITTICK.COM {PAUSE_TICKS}", pcstate("BEFORE")]
        for n in range(runs):
            batch += [runx(f"R{n}", "CARDREAD.EXE", f"{KEY} 2"), f"WAITTICK.COM {PAUSE_TICKS}"]
        batch.append(pcstate("AFTER"))
        with Kvkterm(connect_timeout=60) as terminal:
            if waiting:
                with JunkAfterEachRead(terminal, WAITING_BYTES) as line:
                    result = run(programs=["CARDREAD.EXE", "SETUART.COM", "WAITTICK.COM"], batch=batch,
                                 serial=[SERIAL_DUMMY, line.serial], cycles=CYCLES, timeout=90)
            else:
                result = run(programs=["CARDREAD.EXE", "SETUART.COM", "WAITTICK.COM"], batch=batch,
                             serial=[SERIAL_DUMMY, terminal.serial], cycles=CYCLES, timeout=90)
        assert not result.timed_out, "session timed out"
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
