"""CARDREAD.EXE in DOSBox against the simulated card terminal (kvkterm) on a
nullmodem port: exit code, every frame the terminal received byte for byte,
kvk.txd byte for byte (or its absence), nothing on the console, and the
machine state before and after (vectors 0B/0C/23/24, 8259 mask, the UART's
IER and MCR, the largest free memory block).

kvk.txd is expected from the card file itself: key texts, then each UTF-8
value in code page 437, with the card's DIN 66003 letters for sharp s and
section sign (7E, 40) passing through unchanged as "~" and "@"."""

import os
import shutil
import subprocess
import tempfile
from contextlib import ExitStack
from dataclasses import dataclass, field
from pathlib import Path

from runner.case import BOTH, DOSBOX, Case, expect_equal, expect_state, require
from pcs.session import SERIAL_DISABLED, SERIAL_DUMMY, current_pc, pcstate, run, runx
from peers.serial_peers import DtrLine
from peers.terminal import (ALL_FRAMES, EJECT_ICC, READ_BINARY, REQUEST_ICC, RESET_CT, RESYNCH, SAMPLE_CARD,
                      SELECT_FILE, Kvkterm, frame_names)

KEYS = ("KrankenkassenName", "KrankenkassenNummer", "VKNR", "VersichertenNummer", "VersichertenStatus",
        "StatusErgaenzung", "Titel", "Vorname", "Namenszusatz", "FamilienName", "GeburtsDatum",
        "StrasseHausNr", "WohnsitzLaenderCode", "Postleitzahl", "Ortsname", "GueltigkeitsDatum")
KEY = "KVK-READER-1"  # folds to 62h, the default
FIRST_FOUR = [RESYNCH, REQUEST_ICC, SELECT_FILE, READ_BINARY]
# A port's UART before the run: 2400 baud 7N1, so an opened line shows as
# divisor 000C and LCR 1B afterwards and an untouched one as these values.
PRESET_DIVISOR, PRESET_LCR = "0030", "02"
FRAME_SECONDS = {frame: len(frame) * 11 / 9600 for frame in ALL_FRAMES}

# A card with all six umlauts, sharp s and section sign, no title and a
# value longer than the 29 bytes a line may carry.
ODD_CARD = """KrankenkassenName=Allgemeine Ortskrankenkasse Rheinland
KrankenkassenNummer=3700
VKNR=12345
VersichertenNummer=X1
VersichertenStatus=3
Titel=
Vorname=ÄÖÜäöüß§
FamilienName=Größe
GeburtsDatum=01011950
Ortsname=Überlingen
GueltigkeitsDatum=0125
"""


def card_fields(text):
    fields = {}
    for line in text.splitlines():
        if line.strip() and not line.startswith("#"):
            key, _, value = line.partition("=")
            fields[key] = value
    return fields


def expected_file(card_text):
    lines = []
    for key in KEYS:
        value = card_fields(card_text).get(key, "")
        converted = value.replace("ß", "~").replace("§", "@").encode("cp437")[:29]
        lines.append(key.encode() + b"=" + converted + b"\r\n")
    return b"".join(lines)


def key_folding_to_high(value):
    """A key that folds to value 80h-FEh: eleven ASCII characters and a code
    page 437 letter or sign above 7Fh, as DOS passes them on."""
    head = "CALLER-KEY-"
    fold = 0
    for c in head:
        fold ^= ord(c)
    return head + bytes([fold ^ value]).decode("cp437")


def key_folding_to(value, length=12):
    """A key of `length` letters, digits and dashes (nothing DOS's command
    line would act on) whose first 12 characters fold to value."""
    safe = [c for c in "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-"]
    for second in safe:
        head = ("C" + second + "LLER-KEY-X")[: min(length, 12) - 1]
        fold = 0
        for c in head:
            fold ^= ord(c)
        if chr(fold ^ value) in safe:
            return (head + chr(fold ^ value) + "TAIL")[:length]
    raise ValueError(value)


SAMPLE = SAMPLE_CARD.read_text(encoding="utf-8")
EXPECTED = expected_file(SAMPLE)
ABSENT = None  # kvk.txd must not exist afterwards


@dataclass
class Row:
    name: str
    rc: int
    frames: list  # every block the terminal received, in order
    file: object = ABSENT  # bytes kvk.txd must hold, or ABSENT
    options: tuple = ()  # kvkterm faults
    args: str = KEY + " 2"
    before: tuple = ()  # batch lines ahead of the first state dump
    data: dict = field(default_factory=dict)  # files on C: first
    port: int = 2  # where the terminal sits (serial1..4)
    disabled: tuple = ()  # ports switched off
    opens: bool = True  # the line is opened (LCR and divisor change)
    card: str = SAMPLE
    prepare: object = None
    check: object = None  # extra check(result, terminal)
    via: str = ""  # a helper that starts CARDREAD.EXE, with its arguments
    stdout: bytes = b""  # what RUNX captured on standard output
    preset: bool = True  # SETUART gives every port a known state first; False: as the PC booted
    fifo: str = None  # FCR value written to the terminal's port first, e.g. C7 (FIFO on, trigger 14)
    junk_waiting: bool = False  # the terminal's --junk-on-connect waits in the UART before CARDREAD starts
    pcs: tuple = BOTH
    xfail: dict = field(default_factory=dict)  # PC -> reason (known_faults)


def interval(terminal, first, second):
    """Seconds between the terminal's receiving two blocks (first bytes)."""
    times = [b["t"] for b in terminal.blocks if b["dir"] == "rx"]
    return times[second] - times[first]


def silent_waits(result, terminal):
    # Each unanswered exchange waits its full 1.5 s (within 3 %) before the next frame.
    for n in (0, 1):
        wait = interval(terminal, n, n + 1) - FRAME_SECONDS[ALL_FRAMES[n]]
        if not 1.455 <= wait <= 1.545:
            raise AssertionError(f"wait after frame {n + 1}: {wait:.3f} s, expected 1.5 s +-3 %\n{terminal.trace}")


# Junk waiting in the UART as CARDREAD starts: on DOSBox the terminal gets
# the line (DtrLine) when the batch raises DTR, once SETUART has set the
# FIFO, so that the bytes go into it whenever the session started; QEMU
# keeps every byte on its line until the UART has room, so the junk sent as
# it connected fills the FIFO once it is on. Either way WAITDATA sees the
# bytes waiting before CARDREAD runs, and WAITTICK lets DOSBox's nullmodem
# fill the FIFO (16 bytes at 2400 baud) and drop the rest (within 20 ms).
JUNK_SETTLE_TICKS = 3
JUNK_BOUND_TICKS = 36  # hex: about 3 s


def junk_waiting_lines(row, pc):
    raise_dtr = [f"SETUART.COM {row.port} {PRESET_DIVISOR} {PRESET_LCR} 01"] if pc == "dosbox" else []
    return [*raise_dtr, runx("J", "WAITDATA.COM", f"{row.port} {JUNK_BOUND_TICKS}"),
            f"WAITTICK.COM {JUNK_SETTLE_TICKS}"]


def stale_junk_waits(result, terminal):
    # DOSBox: the 16 bytes in the FIFO are all discarded as the line opens
    # (its nullmodem dropped the other 4). QEMU: its FIFO holds 14 and the
    # rest wait on the line, handed on as the FIFO is read; the drain goes on
    # until the line has been quiet for two character times, so they are
    # discarded too. Either way RESYNCH's exact response ends its wait early.
    wait = interval(terminal, 0, 1) - FRAME_SECONDS[REQUEST_ICC]
    if wait > 1.0:
        raise AssertionError(f"RESYNCH exchange waited {wait:.3f} s, expected less\n{terminal.trace}")


def make_unwritable(drive):
    # Root writes through a read-only mode; the immutable flag stops it too.
    path = drive / "KVK.TXD"
    path.chmod(0o444)
    subprocess.run(["chattr", "+i", str(path)], check=True)


def release(workdir):
    subprocess.run(["chattr", "-R", "-i", str(workdir)], capture_output=True)
    shutil.rmtree(workdir, ignore_errors=True)


OLD_FILE = b"old kvk.txd\r\n"
LONG_OLD_FILE = b"x" * 4000
# kvk.txd after its third line failed to reach the disk: the lines after
# it are written all the same.
WITHOUT_THIRD_LINE = b"".join(line for n, line in enumerate(EXPECTED.splitlines(keepends=True)) if n != 2)
KEY_41 = key_folding_to(0x41)
KEY_99 = key_folding_to(99)
KEY_FF = key_folding_to_high(0xFF)

ROWS = [
    # The whole sequence.
    Row("read_sample_card", 1, ALL_FRAMES, EXPECTED),
    Row("read_replaces_longer_file", 1, ALL_FRAMES, EXPECTED, data={"KVK.TXD": LONG_OLD_FILE}),
    Row("read_odd_card_umlauts_absent_field_long_value", 1, ALL_FRAMES, expected_file(ODD_CARD), card=ODD_CARD),
    # COM1 (03F8) takes IRQ4, COM4 (02E8) IRQ3, beside an idle COM2.
    Row("read_on_com1_irq4", 1, ALL_FRAMES, EXPECTED, args=KEY + " 1", port=1),
    Row("read_on_com4_irq3", 1, ALL_FRAMES, EXPECTED, args=KEY + " 4", port=4),
    # Terminal faults.
    Row("no_card_62_00_passes_on_to_select", 0, FIRST_FOUR[:3], options=("--no-card",)),
    Row("request_icc_bad_lrc_passes", 1, ALL_FRAMES, EXPECTED, options=("--bad-lrc", "2")),
    Row("reset_fails_64_00", 0, [RESYNCH, REQUEST_ICC], options=("--reset-fails",)),
    Row("wrong_card_6a_82", 0, FIRST_FOUR[:3], options=("--wrong-card",)),
    Row("wrong_card_leaves_existing_file", 0, FIRST_FOUR[:3], OLD_FILE, options=("--wrong-card",),
        data={"KVK.TXD": OLD_FILE}),
    Row("r_block_on_select_resent_once", 1, [*FIRST_FOUR[:3], SELECT_FILE, READ_BINARY, EJECT_ICC, RESET_CT],
        EXPECTED, options=("--r-block", "3")),
    Row("r_block_91_on_eject_resent", 1, [*FIRST_FOUR, EJECT_ICC, EJECT_ICC, RESET_CT], EXPECTED,
        options=("--r-block", "5")),
    Row("r_block_92_on_eject_resent", 1, [*FIRST_FOUR, EJECT_ICC, EJECT_ICC, RESET_CT], EXPECTED,
        options=("--r-block", "5:92")),
    Row("r_block_81_on_eject_not_resent", 0, [*FIRST_FOUR, EJECT_ICC], EXPECTED, options=("--r-block", "5:81")),
    Row("read_binary_bad_lrc_file_written", 0, FIRST_FOUR, EXPECTED, options=("--bad-lrc", "4")),
    Row("read_binary_short_reply", 0, FIRST_FOUR, EXPECTED, options=("--short", "4:1")),
    Row("eject_90_01", 0, [*FIRST_FOUR, EJECT_ICC], EXPECTED, options=("--eject-removed",)),
    Row("reset_ct_64_00", 0, ALL_FRAMES, EXPECTED, options=("--reset-ct-fails",)),
    Row("reset_ct_bad_lrc", 0, ALL_FRAMES, EXPECTED, options=("--bad-lrc", "6")),
    Row("junk_ahead_of_resynch_response", 1, ALL_FRAMES, EXPECTED, options=("--junk", "3")),
    # Timed on DOSBox: on QEMU a busy host sends serial bytes late (see test_timer).
    Row("silent_terminal_three_full_waits", 0, FIRST_FOUR[:3], options=("--silent-from", "1"), check=silent_waits,
        pcs=DOSBOX),
    Row("select_reply_after_1_3_s_accepted", 1, ALL_FRAMES, EXPECTED, options=("--step-delay", "3:1300")),
    Row("select_reply_after_1_7_s_too_late", 0, FIRST_FOUR[:3], options=("--step-delay", "3:1700")),
    # The UART as the PC booted (QEMU: MCR 08h), and with its FIFO left on
    # by an earlier program (trigger level 14, and 1).
    Row("read_on_port_as_booted", 1, ALL_FRAMES, EXPECTED, preset=False),
    Row("read_with_fifo_left_on_trigger_14", 1, ALL_FRAMES, EXPECTED, fifo="C7"),
    Row("read_with_fifo_left_on_trigger_1", 1, ALL_FRAMES, EXPECTED, fifo="07"),
    # 20 bytes, more than the FIFO holds, there before CARDREAD starts: see
    # stale_junk_waits.
    Row("fifo_left_on_junk_waiting_in_it", 1, ALL_FRAMES, EXPECTED, fifo="C7", options=("--junk-on-connect", "20"),
        junk_waiting=True, check=stale_junk_waits),
    # kvk.txd that cannot be written: the read fails at READ BINARY (no
    # EJECT ICC, no RESET CT), silently, so that the caller never takes an
    # old or missing file for this card's. (The host's file modes reach
    # DOSBox's DOS only; test_freedos has a write-protected floppy,
    # test_kvk_txd_disk a full diskette and a full root directory.)
    Row("read_only_kvk_txd_left_alone_read_fails", 0, FIRST_FOUR, OLD_FILE, data={"KVK.TXD": OLD_FILE},
        prepare=make_unwritable, pcs=DOSBOX),
    Row("directory_named_kvk_txd_read_fails", 0, FIRST_FOUR, ABSENT, before=("MD KVK.TXD",)),
    # A critical error on creating kvk.txd (CRITERR.COM): answered Fail
    # where DOS allows it, which fails the read; where it does not, Abort,
    # and DOS ends CARDREAD at once, which must still put the PC back.
    Row("critical_error_fail_allowed_read_fails", 0, FIRST_FOUR, via="CRITERR.COM 38",
        stdout=b"answers: 3\r\n"),
    Row("critical_error_without_fail_ends_the_read", 0, FIRST_FOUR, OLD_FILE, via="CRITERR.COM 30",
        stdout=b"answers: 2\r\n", data={"KVK.TXD": OLD_FILE}),
    Row("critical_error_abort_only_ends_the_read", 0, FIRST_FOUR, via="CRITERR.COM 00", stdout=b"answers: 2\r\n"),
    # One write to kvk.txd fails (BADWRITE.COM), as on a bad sector.
    Row("third_write_fails_other_lines_written_read_fails", 0, FIRST_FOUR, WITHOUT_THIRD_LINE,
        via="BADWRITE.COM 3"),
    # Command line: accepted variants.
    Row("key_set_by_cardread_key_hex", 1, ALL_FRAMES, EXPECTED, args=KEY_41 + " 2", before=("SET CARDREAD_KEY=0x41",)),
    Row("key_set_by_cardread_key_decimal", 1, ALL_FRAMES, EXPECTED, args=KEY_99 + " 2",
        before=("SET CARDREAD_KEY=99",)),
    # Names that share a prefix with CARDREAD_KEY are other variables.
    Row("cardread_keyx_is_not_cardread_key", 1, ALL_FRAMES, EXPECTED, before=("SET CARDREAD_KEYX=0",)),
    Row("cardread_ke_is_not_cardread_key", 1, ALL_FRAMES, EXPECTED, before=("SET CARDREAD_KE=0",)),
    Row("cardread_key_after_cardread_keyx", 1, ALL_FRAMES, EXPECTED, args=KEY_41 + " 2",
        before=("SET CARDREAD_KEYX=0", "SET CARDREAD_KEY=0x41")),
    # The top of the range, with a key that folds to it.
    Row("key_set_by_cardread_key_255", 1, ALL_FRAMES, EXPECTED, args=KEY_FF + " 2", before=("SET CARDREAD_KEY=255",)),
    Row("key_set_by_cardread_key_0xff", 1, ALL_FRAMES, EXPECTED, args=KEY_FF + " 2",
        before=("SET CARDREAD_KEY=0xFF",)),
    # The longest setting, 23 characters, used to its last digit.
    Row("key_set_by_cardread_key_of_23_characters", 1, ALL_FRAMES, EXPECTED, before=("SET CARDREAD_KEY=0x000000000000000000062",)),
    Row("long_key_port_with_letters_third_argument", 1, ALL_FRAMES, EXPECTED, args=KEY + "-and-more 02x extra"),
    # Command line: rejected, before any hardware is touched.
    *[Row(f"rejected_{name}", 255, [], args=args, before=before, opens=False) for name, args, before in [
        ("no_arguments", "", ()),
        ("key_only", KEY, ()),
        ("key_of_11_characters", key_folding_to(0x62, 11) + " 2", ()),
        ("wrong_key", key_folding_to(0x63) + " 2", ()),
        ("port_0", KEY + " 0", ()),
        ("port_5", KEY + " 5", ()),
        ("port_minus_2", KEY + " -2", ()),
        ("port_letters", KEY + " two", ()),
        ("default_key_when_cardread_key_set", KEY + " 2", ("SET CARDREAD_KEY=0x41",)),
        ("cardread_key_256", KEY + " 2", ("SET CARDREAD_KEY=256",)),
        ("cardread_key_not_a_number", KEY + " 2", ("SET CARDREAD_KEY=b",)),
        ("cardread_key_empty_hex", KEY + " 2", ("SET CARDREAD_KEY=0x",)),
        # 24 characters: rejected, also with a key that folds to the number
        # its first 23 make (0x...06).
        ("cardread_key_24_characters", key_folding_to(6) + " 2", ("SET CARDREAD_KEY=0x0000000000000000000062",)),
        ("key_folding_to_255_without_setting", KEY_FF + " 2", ()),
    ]],
    # COM2 absent from the BIOS table; the terminal sits on COM1 to show
    # nothing goes out on another port either. SeaBIOS would move COM3
    # into COM2's slot: on both PCs, COM3 and COM4 absent instead.
    Row("absent_port", 0, [], port=1, disabled=(2,), opens=False, pcs=DOSBOX),
    Row("absent_port_3", 0, [], args=KEY + " 3", port=1, disabled=(3, 4), opens=False),
]


def started(row):
    """RUNX's program and arguments: CARDREAD.EXE, or the helper that starts it."""
    program, _, args = (f"{row.via} CARDREAD.EXE {row.args}" if row.via else f"CARDREAD.EXE {row.args}").partition(" ")
    return program, args


def check_row(row):
    card_path = None
    if row.card is not SAMPLE:
        handle, card_path = tempfile.mkstemp(prefix="card-", suffix=".txt")
        with os.fdopen(handle, "w", encoding="utf-8") as out:
            out.write(row.card)
    pc = current_pc()
    try:
        with Kvkterm(*row.options, card=card_path or SAMPLE_CARD) as terminal, ExitStack() as stack:
            line = stack.enter_context(DtrLine(terminal)) if row.junk_waiting and pc == "dosbox" else terminal
            serial = [SERIAL_DUMMY] * 4
            serial[row.port - 1] = line.serial
            for n in row.disabled:
                serial[n - 1] = SERIAL_DISABLED
            presets = [f"SETUART.COM {n} {PRESET_DIVISOR} {PRESET_LCR} 00" for n in range(1, 5)
                       if n not in row.disabled and row.preset]
            if row.fifo:
                presets.append(f"SETUART.COM {row.port} {PRESET_DIVISOR} {PRESET_LCR} 00 {row.fifo}")
            helpers = []
            if row.junk_waiting:
                presets += junk_waiting_lines(row, pc)
                helpers = ["WAITDATA.COM", "WAITTICK.COM"]
            result = run(
                programs=["CARDREAD.EXE", "SETUART.COM", *helpers, *row.via.split()[:1]],
                serial=serial,
                cycles=3000,
                timeout=30,
                data=row.data,
                prepare=row.prepare,
                keep=row.prepare is not None,
                batch=[*presets, *row.before, pcstate("BEFORE"), runx("R", *started(row)), pcstate("AFTER")],
            )
    finally:
        if card_path:
            os.unlink(card_path)
        if row.prepare is not None and "result" in locals():
            release(result.workdir)
    context = f"\n      terminal trace:\n{terminal.trace}"
    if result.timed_out:
        raise AssertionError(f"DOSBox timed out: {result.dosbox_output[-300:]!r}{context}")
    if row.junk_waiting:
        require(result.runx("J").rc == 0, f"junk waiting in the UART before CARDREAD (WAITDATA: {result.runx('J').rc})")
    r = result.runx("R")
    expect_equal("exit code" + (context if r.rc != row.rc else ""), r.rc, row.rc)
    expect_equal("frames received", frame_names(terminal.received()), frame_names(row.frames))
    expect_equal("console", (r.stdout, r.stderr), (row.stdout, b""))
    expect_equal("kvk.txd", result.files.get("KVK.TXD"), row.file)
    before = result.pcstate("BEFORE")
    used = f"com{row.port}"
    if row.preset:
        expect_equal("preset", (before[f"{used}_divisor"], before[f"{used}_lcr"]), (PRESET_DIVISOR, PRESET_LCR))
    expected = dict(before, **{f"{used}_divisor": "000C", f"{used}_lcr": "1B"}) if row.opens else before
    expect_state("machine state after CARDREAD", result.pcstate("AFTER"), expected)
    if row.check:
        row.check(result, terminal)


# Timed by the host's clock: the silent terminal's waits are judged by its
# own marks (as test_timer's no-reply waits), the delayed SELECT FILE
# replies are placed by its clock against a window the PC times. Alone, as
# the load of other sessions stalls DOSBox, and run again on a failure. No
# event can serve: the PC sends nothing while it waits, and the relation of
# the two clocks is what these rows test.
TIMED_BY_THE_HOST = {"silent_terminal_three_full_waits", "select_reply_after_1_3_s_accepted",
                     "select_reply_after_1_7_s_too_late"}
CASES = [Case(row.name, lambda row=row: check_row(row), row.pcs, row.xfail, alone=row.name in TIMED_BY_THE_HOST)
         for row in ROWS]
