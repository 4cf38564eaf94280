"""Soak run beside a resident serial driver: SERDRV on COM1 (IRQ4) with its
device sending a byte every 20 ms for the whole session, installed once,
then 100 CARDREAD runs: reads on COM2 (IRQ3) with the terminal, rejections,
an absent COM3 and now and then a silent COM4. CARDREAD hooks both IRQ
vectors in every run that opens a line, so the driver's interrupts pass
through CARDREAD's entry. The driver's count is read after every run: it
must grow at least at 30 % of the device's pace across each run and after the
last, every call of the driver's handler must find its IRQ level in service,
and the PC must be as before the first run: vectors (the driver's own on
IRQ4), the 8259 mask with IRQ4 unmasked and nothing in service, IER and MCR
of every port, the largest free memory block."""

from runner.case import Case, expect_equal, expect_state
from pcs.session import SERIAL_DISABLED, SERIAL_DUMMY, pcstate, run, runx
from peers.serial_peers import SteadySender
from peers.terminal import ALL_FRAMES, Kvkterm
from cases.test_resident_driver import (CYCLES, DRIVER_PROGRAMS, LATER_TICKS, expect_pace, paced,
                                       without_line_settings)
from cases.test_soak import KEY, ROUND

RUNS = 100
SILENT = (f"{KEY} 4", 0)
SILENT_EVERY = 50  # three full waits each: keep them few
COUNT = ["SERCOUNT.COM C.TXT", "TYPE C.TXT >> COUNTS.TXT"]


def soak_runs():
    return [SILENT if n % SILENT_EVERY == SILENT_EVERY - 1 else ROUND[n % len(ROUND)] for n in range(RUNS)]


def dumps(data):
    """COUNTS.TXT, SERCOUNT's lines one dump after another -> [{key: int}]."""
    out = []
    for line in data.decode().split():
        key, _, value = line.partition("=")
        if key == "count":
            out.append({})
        out[-1][key] = int(value)
    return out


def counts(data):
    """COUNTS.TXT -> [(count, tick)], one per dump."""
    return [(dump["count"], dump["ticks"]) for dump in dumps(data)]


def soak_beside_driver():
    runs = soak_runs()
    batch = ["SERDRV.COM 1", pcstate("BEFORE"), *COUNT]
    for args, _ in runs:
        batch += [runx("R", "CARDREAD.EXE", args), "TYPE R.RC >> CODES.TXT", "TYPE R.OUT >> OUTPUT.TXT", *COUNT]
    batch += [f"WAITTICK.COM {LATER_TICKS}", *COUNT, pcstate("AFTER")]
    with SteadySender() as device, Kvkterm(connect_timeout=60) as terminal:
        result = run(programs=["CARDREAD.EXE", *DRIVER_PROGRAMS], batch=batch,
                     serial=[device.serial, terminal.serial, SERIAL_DISABLED, SERIAL_DUMMY], cycles=CYCLES,
                     timeout=600)
    assert not result.timed_out, "DOSBox session timed out"
    codes = [int(c) for c in result.file("CODES.TXT").decode().split()]
    expect_equal("exit codes", codes, [code for _, code in runs])
    expect_equal("console output", result.files.get("OUTPUT.TXT", b""), b"")
    reads = sum(1 for _, code in runs if code == 1)
    expect_equal("frames the terminal received", terminal.received(), ALL_FRAMES * reads)
    seen = counts(result.file("COUNTS.TXT"))
    expect_equal("driver counts read", len(seen), RUNS + 2)
    def checks():
        for n in range(RUNS):
            expect_pace(f"across run {n + 1} ({runs[n][0]})", seen[n], seen[n + 1])
        expect_pace("after the last run", seen[RUNS], seen[RUNS + 1])

    paced(device, checks)
    expect_equal("driver calls with its IRQ level ended already",
                 dumps(result.file("COUNTS.TXT"))[-1]["unended"], 0)
    expect_state("PC after the last run", without_line_settings(result.pcstate("AFTER"), 2, 4),
                 without_line_settings(result.pcstate("BEFORE"), 2, 4))


CASES = [Case("cardread_100_runs_beside_a_receiving_driver_leave_the_pc_as_it_was", soak_beside_driver, slow=True)]
