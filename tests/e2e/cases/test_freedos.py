"""CARDREAD.EXE on FreeDOS under QEMU, where a real DOS kernel and an
emulated keyboard give what headless DOSBox cannot: Ctrl-Break and Ctrl-C
pressed during a read with BREAK ON, and DOS's own critical error when
kvk.txd is to go to a write-protected floppy.

Each case checks the exit code, the frames the terminal received, kvk.txd,
that nothing reached the screen (SCREEN dumps before and after: no "^C", no
"Abort, Retry, Fail?") and the machine state before and after."""

import threading
from dataclasses import dataclass, field

from runner.case import QEMU, Case, expect_equal, expect_state
from pcs.session import SERIAL_DUMMY, TcpPeer, pcstate, run, runx
from pcs.qemu import Keyboard
from peers.terminal import ALL_FRAMES, READ_BINARY, SELECT_FILE, FrameTap, Kvkterm, frame_names
from cases.test_cardread import EXPECTED, KEY, OLD_FILE

# Every port at 2400 baud 7N1 with MCR 00 first: the opened line shows as
# divisor 000C and LCR 1B afterwards.
PRESETS = [f"SETUART.COM {n} 0030 02 00" for n in (1, 2)]
PROGRAMS = ["CARDREAD.EXE", "SETUART.COM", "SCREEN.COM"]
# QEMU's sendkey names: ctrl-pause is Ctrl-Break (the BIOS calls int 1Bh).
BREAK_KEYS = {"ctrl_break": "ctrl-pause", "ctrl_c": "ctrl-c"}


def screen_changes(before, after):
    """Rows of two SCREEN dumps that differ: [(row, before, after)]."""
    rows = zip(before.decode("cp437").split("\r\n"), after.decode("cp437").split("\r\n"))
    return [(n, old.rstrip(), new.rstrip()) for n, (old, new) in enumerate(rows) if old != new]


def expect_quiet_and_restored(result, terminal):
    r = result.runx("R")
    expect_equal("console", (r.stdout, r.stderr), (b"", b""))
    expect_equal("screen rows changed by CARDREAD", screen_changes(result.file("BEFORE.SCR"), result.file("AFTER.SCR")),
                 [])
    before = result.pcstate("BEFORE")
    expect_state("machine state after CARDREAD", result.pcstate("AFTER"),
                 dict(before, com2_divisor="000C", com2_lcr="1B"))


def break_key_during_read(key):
    # The terminal answers SELECT FILE after 0.8 s; the key goes down as the
    # frame passes the tap, so it lands in CARDREAD's wait for that reply.
    # DOS sees it at CARDREAD's next DOS call (kvk.txd).
    def case():
        keyboard = Keyboard()
        try:
            with Kvkterm("--step-delay", "3:800") as terminal, \
                    FrameTap(terminal.port, SELECT_FILE, lambda: keyboard.press(key)) as tap:
                result = run(programs=PROGRAMS, keyboard=keyboard, serial=[SERIAL_DUMMY, tap.serial], timeout=30,
                             batch=[*PRESETS, "BREAK ON", "SCREEN.COM BEFORE.SCR", pcstate("BEFORE"),
                                    runx("R", "CARDREAD.EXE", KEY + " 2"), pcstate("AFTER"),
                                    "SCREEN.COM AFTER.SCR", "BREAK > BREAK.TXT"])
        finally:
            keyboard.close()
        expect_equal("timed out", result.timed_out, False)
        expect_equal("key pressed", [k for _, k in keyboard.pressed], [key])
        if not (tap.acted and tap.replied and tap.acted < tap.replied):
            raise AssertionError(f"the key did not land during the wait: pressed {tap.acted}, reply {tap.replied}")
        context = f"\n      terminal trace:\n{terminal.trace}"
        expect_equal("exit code" + context, result.runx("R").rc, 1)
        expect_equal("frames received", frame_names(terminal.received()), frame_names(ALL_FRAMES))
        expect_equal("kvk.txd", result.files.get("KVK.TXD"), EXPECTED)
        expect_quiet_and_restored(result, terminal)
        expect_equal("BREAK afterwards", result.file("BREAK.TXT").strip().upper(), b"BREAK IS ON")

    return case


def break_key_ends_a_program_without_handler(key):
    # The same key during SERPING's two-second wait for a reply: DOS ends
    # SERPING at its write of the reply, so nothing reaches its output.
    # Shows that the key press is a break to DOS, not only a keystroke.
    def case():
        keyboard = Keyboard()

        def terminal(connection):
            connection.settimeout(10)
            received = b""
            while not received.endswith(b"ping"):
                chunk = connection.recv(64)
                if not chunk:
                    return
                received += chunk
            keyboard.press(key)
            connection.sendall(b"pong")
            while connection.recv(64):  # hold the line until QEMU ends
                pass

        try:
            with TcpPeer(terminal) as peer:
                result = run(programs=["SERPING.COM", "SCREEN.COM"], keyboard=keyboard,
                             serial=[SERIAL_DUMMY, peer.serial], timeout=30,
                             batch=["BREAK ON", runx("R", "SERPING.COM", "2 ping"), "SCREEN.COM AFTER.SCR"])
        finally:
            keyboard.close()
        expect_equal("timed out", result.timed_out, False)
        expect_equal("SERPING's output", result.runx("R").stdout, b"")
        if b"^C" not in result.file("AFTER.SCR"):
            raise AssertionError("DOS echoed no ^C")

    return case


@dataclass
class WriteProtected:
    name: str
    rc: int
    frames: list
    options: tuple = ()
    drive_b: dict = field(default_factory=dict)  # kvk.txd's disk, write-protected


# Without its kvk.txd the read fails at READ BINARY, although the card
# answered every frame.
WRITE_PROTECTED = [
    WriteProtected("write_protected_disk_read_fails", 0, ALL_FRAMES[:4]),
    WriteProtected("write_protected_disk_old_kvk_txd_kept_read_fails", 0, ALL_FRAMES[:4],
                   drive_b={"KVK.TXD": OLD_FILE}),
    WriteProtected("write_protected_disk_read_fails_bad_lrc", 0, ALL_FRAMES[:4], options=("--bad-lrc", "4"),
                   drive_b={"KVK.TXD": OLD_FILE}),
]


def check_write_protected(row):
    # CARDREAD runs in B:\ so that kvk.txd goes there; DOS meets the write
    # protection and calls int 24h, which CARDREAD answers with Fail.
    with Kvkterm(*row.options) as terminal:
        result = run(programs=PROGRAMS, serial=[SERIAL_DUMMY, terminal.serial], timeout=30,
                     drive_b=row.drive_b, drive_b_write_protected=True,
                     batch=[*PRESETS, "SCREEN.COM BEFORE.SCR", pcstate("BEFORE"), "B:",
                            "A:\\RUNX.COM A:\\R.OUT A:\\R.ERR A:\\R.RC A:\\CARDREAD.EXE " + KEY + " 2",
                            "A:", pcstate("AFTER"), "SCREEN.COM AFTER.SCR"])
    expect_equal("timed out (a prompt waits for a key)", result.timed_out, False)
    context = f"\n      terminal trace:\n{terminal.trace}"
    expect_equal("exit code" + context, result.runx("R").rc, row.rc)
    expect_equal("frames received", frame_names(terminal.received()), frame_names(row.frames))
    expect_equal("drive B:", result.files_b, row.drive_b)
    expect_quiet_and_restored(result, terminal)


CASES = [
    *[Case(f"{name}_during_read_ignored", break_key_during_read(key), QEMU) for name, key in BREAK_KEYS.items()],
    *[Case(f"{name}_ends_a_program_without_handler", break_key_ends_a_program_without_handler(key), QEMU)
      for name, key in BREAK_KEYS.items()],
    *[Case(row.name, lambda row=row: check_write_protected(row), QEMU) for row in WRITE_PROTECTED],
]
