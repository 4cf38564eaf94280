"""Soak run beside a resident serial driver: SERDRV on COM1 (IRQ4) with its
device sending a byte every 20 ms for the whole session, installed once,
then 100 CARDREAD runs: reads on COM2 (IRQ3) and on COM3 (IRQ4, the
driver's line), each with a terminal of its own, rejections, and a silent
COM4 now and then. The driver must have gone on receiving all along and
still receive after the last run, and the PC must be as before the first
run: vectors (the driver's own on IRQ4), the 8259 mask with IRQ4 unmasked,
IER and MCR of every port, the largest free memory block."""

from cases import Case, expect_equal, expect_state
from dosbox_runner import SERIAL_DUMMY, pcstate, run, runx
from serial_peers import SteadySender
from terminal import ALL_FRAMES, Kvkterm
from test_resident_driver import DRIVER_PROGRAMS, LATER_TICKS, count, expect_pace, without_line_settings

KEY = "KVK-READER-1"
RUNS = 100
ROUND = [
    (f"{KEY} 2", 1),
    ("KVK-READER-2 2", 255),
    (f"{KEY} 3", 1),
    (f"{KEY} 9", 255),
]
SILENT = (f"{KEY} 4", 0)
SILENT_EVERY = 50  # three full waits each: keep them few


def soak_runs():
    return [SILENT if n % SILENT_EVERY == SILENT_EVERY - 1 else ROUND[n % len(ROUND)] for n in range(RUNS)]


def soak_beside_driver():
    runs = soak_runs()
    batch = ["SERDRV.COM 1", pcstate("BEFORE"), "SERCOUNT.COM FIRST.TXT"]
    for args, _ in runs:
        batch += [runx("R", "CARDREAD.EXE", args), "TYPE R.RC >> CODES.TXT", "TYPE R.OUT >> OUTPUT.TXT"]
    batch += ["SERCOUNT.COM LAST.TXT", f"WAITTICK.COM {LATER_TICKS}", "SERCOUNT.COM LATER.TXT", pcstate("AFTER")]
    with SteadySender() as device, Kvkterm(connect_timeout=60) as com2, Kvkterm(connect_timeout=60) as com3:
        result = run(programs=["CARDREAD.EXE", *DRIVER_PROGRAMS], batch=batch,
                     serial=[device.serial, com2.serial, com3.serial, SERIAL_DUMMY], cycles="max", timeout=600)
    assert not result.timed_out, "DOSBox session timed out"
    codes = [int(c) for c in result.file("CODES.TXT").decode().split()]
    expect_equal("exit codes", codes, [code for _, code in runs])
    expect_equal("console output", result.files.get("OUTPUT.TXT", b""), b"")
    for terminal, port in ((com2, 2), (com3, 3)):
        reads = sum(1 for args, code in runs if code == 1 and args.endswith(f" {port}"))
        expect_equal(f"frames the COM{port} terminal received", terminal.received(), ALL_FRAMES * reads)
    first, last, later = (count(result, f"{name}.TXT") for name in ("FIRST", "LAST", "LATER"))
    expect_pace(f"over the {RUNS} runs", first, last)
    expect_pace("after the last run", last, later)
    expect_state("PC after the last run", without_line_settings(result.pcstate("AFTER"), 2, 3, 4),
                 without_line_settings(result.pcstate("BEFORE"), 2, 3, 4))


CASES = [Case("cardread_100_runs_beside_a_receiving_driver_leave_the_pc_as_it_was", soak_beside_driver)]
