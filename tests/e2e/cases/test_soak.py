"""Soak runs: hundreds of runs in one session (500 on DOSBox, 100 on QEMU),
successes and failures mixed, and the PC must be exactly as before the
first: interrupt vectors, 8259 mask, the UARTs' IER and MCR, and DOS's
largest free memory block."""

from runner.case import DOSBOX, QEMU, Case, expect_equal, expect_state
from pcs.session import SERIAL_DISABLED, SERIAL_DUMMY, current_pc, pcstate, run, runx
from peers.terminal import ALL_FRAMES, Kvkterm

KEY = "KVK-READER-1"
RUNS = 500

# One round of CARDREAD command lines and their exit codes. COM2 has the
# terminal, COM3 is absent, the silent port is one with nothing on the
# line: COM4 on DOSBox, COM1 on QEMU (SeaBIOS would move a COM4 into
# COM3's empty slot).
ROUND = [
    (f"{KEY} 2", 1),
    ("KVK-READER-2 2", 255),
    (f"{KEY} 2", 1),
    (f"{KEY} 3", 0),
    (f"{KEY} 9", 255),
]
# QEMU's round holds one read in five, not two: a read takes its 0.95 s
# on either PC, and QEMU's session should stay under a minute.
ROUNDS = {"dosbox": ROUND, "qemu": [ROUND[0], ROUND[1], ROUND[3], ROUND[4], (KEY, 255)]}
SILENT_PORT = {"dosbox": 4, "qemu": 1}
SERIAL = {"dosbox": [SERIAL_DUMMY, None, SERIAL_DISABLED, SERIAL_DUMMY], "qemu": [SERIAL_DUMMY, None]}
SILENT_EVERY = 100  # a silent read takes three full waits: keep them few
# Fixed: the reads take their time on the line and in CARDREAD's waits
# whatever the speed (192 s either way), and at "max" DOSBox would spin a
# whole core for the session, taken from the sessions beside it.
CYCLES = 20000


def cardread_runs(count):
    silent = (f"{KEY} {SILENT_PORT[current_pc()]}", 0)
    runs = []
    for n in range(count):
        round_ = ROUNDS[current_pc()]
        runs.append(silent if n % SILENT_EVERY == SILENT_EVERY - 1 else round_[n % len(round_)])
    return runs


def cardread_soak(count):
    runs = cardread_runs(count)
    # MCR 00 first, so that the comparison sees every other fault on a PC
    # that boots with MCR 08 (test_cardread's as-booted case has that one).
    batch = [f"SETUART.COM {n} 000C 03 00" for n in (1, 2)] + [pcstate("BEFORE")]
    for args, _ in runs:
        batch += [runx("R", "CARDREAD.EXE", args), "TYPE R.RC >> CODES.TXT", "TYPE R.OUT >> OUTPUT.TXT"]
    batch.append(pcstate("AFTER"))
    with Kvkterm(connect_timeout=60) as terminal:
        serial = [terminal.serial if setting is None else setting for setting in SERIAL[current_pc()]]
        result = run(programs=["CARDREAD.EXE", "SETUART.COM"], batch=batch, serial=serial, cycles=CYCLES,
                     timeout=900)
    assert not result.timed_out, "DOSBox session timed out"
    codes = [int(c) for c in result.file("CODES.TXT").decode().split()]
    expect_equal("exit codes", codes, [code for _, code in runs])
    expect_equal("console output", result.files.get("OUTPUT.TXT", b""), b"")
    reads = sum(1 for _, code in runs if code == 1)
    expect_equal("frames the terminal received", terminal.received(), ALL_FRAMES * reads)
    # The line format is CARDREAD's to set (9600 8E1) and stays; all else must not.
    def restorable(state):
        return {k: v for k, v in state.items() if not k.endswith(("_lcr", "_divisor"))}

    expect_state("PC after the last run", restorable(result.pcstate("AFTER")),
                 restorable(result.pcstate("BEFORE")))


def baudcfg_soak():
    commands = ["com1 9600 8 1 n", "com2 19200 7 2 e", "com9 9600 8 1 n", "com1 14400 8 1 n",
                "com2 115200 8 1 x"]
    batch = [pcstate("BEFORE")]
    for n in range(RUNS):
        batch.append(f"BAUDCFG.EXE {commands[n % len(commands)]} > NUL")
    batch.append(pcstate("AFTER"))
    result = run(programs=["BAUDCFG.EXE"], batch=batch, serial=[SERIAL_DUMMY, SERIAL_DUMMY],
                 cycles="max", timeout=600)
    assert not result.timed_out, "DOSBox session timed out"
    expect_equal("largest free block", result.pcstate("AFTER")["free_paragraphs"],
                 result.pcstate("BEFORE")["free_paragraphs"])


CASES = [
    Case("cardread_500_runs_leave_the_pc_as_it_was", lambda: cardread_soak(RUNS), slow=True),
    Case("cardread_100_runs_leave_the_pc_as_it_was", lambda: cardread_soak(100), QEMU, slow=True),
    Case("baudcfg_500_runs_leave_memory_as_it_was", baudcfg_soak),
]
