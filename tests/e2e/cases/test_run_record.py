"""The record of each run that CARDREAD_LOG asks for, with the real
CARDREAD.EXE: its line agrees with what kvkterm saw cross the line in the
same run (the step of the last frame, the reason in the terminal's last
answer or its silence); a rejected command line gets its line too, a run
without the variable none; and a record that cannot be written (a
read-only file, a write-protected floppy, a device name) leaves the run
exactly as it is without one: exit code, kvk.txd, nothing on the screen,
the PC as found."""

import datetime
import re
import subprocess
from dataclasses import dataclass

from runner.case import BOTH, DOSBOX, QEMU, Case, expect_equal, expect_state
from pcs.session import SERIAL_DUMMY, pcstate, run, runx
from peers.terminal import FRAME_NAMES, RESYNCH, Kvkterm
from cases.test_cardread import EXPECTED, KEY, release
from cases.test_freedos import screen_changes

RECORD = "RECORD.LOG"
LINE = re.compile(
    rb"date=(\d{4})-(\d\d)-(\d\d) time=\d\d:\d\d:\d\d port=(\S+) exit=(\d+) step=(\S+) reason=(\S+) "
    rb"sw=(\S+) dos=(\S+) resent=(\d)\r\n")
STEP_OF_FRAME = {frame: name.replace("_", "-") for frame, name in FRAME_NAMES.items()}


def dialogues(blocks):
    """kvkterm's log split at each RESYNCH request from the PC."""
    runs = []
    for block in blocks:
        if block["dir"] == "rx" and block["data"] == RESYNCH:
            runs.append([])
        if runs:
            runs[-1].append(block)
    return runs


def seen_by_terminal(dialogue):
    """(step, reason, status word) as the line showed them: the last frame
    from the PC, and the terminal's answer to it."""
    last = max(i for i, b in enumerate(dialogue) if b["dir"] == "rx")
    step = STEP_OF_FRAME[dialogue[last]["data"]]
    answers = [b["data"] for b in dialogue[last + 1:] if b["dir"] == "tx"]
    if not answers:
        return step, "no-reply", "-"
    answer = b"".join(answers)
    lrc = 0
    for byte in answer:
        lrc ^= byte
    if answer[1] & 0xC0 == 0x80:
        return step, "r-block", "-"
    if lrc != 0:
        return step, "check-lrc", "-"
    return step, "status", answer[3:5].hex().upper()


@dataclass
class Agreement:
    name: str
    options: tuple
    rc: int


AGREEMENTS = [
    Agreement("wrong_card", ("--wrong-card",), 0),
    Agreement("bad_lrc_on_read_binary", ("--bad-lrc", "4"), 0),
    Agreement("silent_from_read_binary", ("--silent-from", "4"), 0),
]


def record_agrees_with_the_trace(row):
    # Three runs in one session: with the record, a rejected command line
    # with the record, then one without the variable (on COM3, absent).
    def case():
        with Kvkterm(*row.options) as terminal:
            result = run(programs=["CARDREAD.EXE"], serial=[SERIAL_DUMMY, terminal.serial], timeout=30,
                         batch=[f"SET CARDREAD_LOG={RECORD}", runx("A", "CARDREAD.EXE", KEY + " 2"),
                                runx("B", "CARDREAD.EXE", KEY), "SET CARDREAD_LOG=",
                                runx("C", "CARDREAD.EXE", KEY + " 3")])
        context = f" ({row.name})\n      terminal trace:\n{terminal.trace}"
        expect_equal("exit codes" + context, [result.runx(t).rc for t in "ABC"], [row.rc, 255, 0])
        lines = result.file(RECORD).splitlines(keepends=True)
        expect_equal("record lines" + context, len(lines), 2)
        fields = [LINE.fullmatch(line) for line in lines]
        if not all(fields):
            raise AssertionError(f"record not in its form{context}: {lines!r}")
        year, month, day, port, rc, step, reason, sw, dos, resent = (f.decode() for f in fields[0].groups())
        # QEMU's clock is the host's in UTC, DOSBox's in local time.
        today = datetime.date.today()
        if abs((datetime.date(int(year), int(month), int(day)) - today).days) > 1:
            raise AssertionError(f"record's date {year}-{month}-{day}, host's {today}")
        expect_equal("record of the read" + context, (port, int(rc), dos, resent), ("2", row.rc, "-", "0"))
        runs = dialogues(terminal.blocks)
        expect_equal("dialogues" + context, len(runs), 1)
        expect_equal("record's step, reason and status word against the terminal's" + context,
                     (step, reason, sw), seen_by_terminal(runs[0]))
        expect_equal("record of the rejected command line", fields[1].groups()[3:],
                     (b"-", b"255", b"COMMAND-LINE", b"arguments", b"-", b"-", b"0"))
        expect_equal("logs left" + context, [n for n in result.files if n.endswith(".LOG")], [RECORD])


    return case

@dataclass
class Unwritable:
    name: str
    path: str
    pcs: tuple
    drive_b: dict = None  # a write-protected B:, QEMU's
    prepare: object = None


def read_only_record(drive):
    # Root writes through a read-only mode; the immutable flag stops it too.
    path = drive / RECORD
    path.write_bytes(b"old\r\n")
    path.chmod(0o444)
    subprocess.run(["chattr", "+i", str(path)], check=True)


UNWRITABLE = [
    Unwritable("read_only_file", RECORD, DOSBOX, prepare=read_only_record),
    Unwritable("write_protected_floppy", "B:\\" + RECORD, QEMU, drive_b={}),
    Unwritable("console_device", "CON", BOTH),
]


def unwritable_record_changes_nothing(row):
    def case():
        with Kvkterm() as terminal:
            result = run(programs=["CARDREAD.EXE", "SCREEN.COM"], serial=[SERIAL_DUMMY, terminal.serial],
                         timeout=30, keep=row.prepare is not None, prepare=row.prepare,
                         drive_b=row.drive_b, drive_b_write_protected=row.drive_b is not None,
                         batch=[f"SET CARDREAD_LOG={row.path}", "SCREEN.COM BEFORE.SCR", pcstate("BEFORE"),
                                runx("R", "CARDREAD.EXE", KEY + " 2"), pcstate("AFTER"), "SCREEN.COM AFTER.SCR"])
        if result.workdir:
            release(result.workdir)
        expect_equal("timed out (a prompt waits for a key)", result.timed_out, False)
        r = result.runx("R")
        expect_equal(f"exit code\n{terminal.trace}", r.rc, 1)
        expect_equal("kvk.txd", result.file("KVK.TXD"), EXPECTED)
        expect_equal("console", (r.stdout, r.stderr), (b"", b""))
        expect_equal("screen rows changed by CARDREAD",
                     screen_changes(result.file("BEFORE.SCR"), result.file("AFTER.SCR")), [])
        before = result.pcstate("BEFORE")
        expect_state("machine state after CARDREAD", result.pcstate("AFTER"),
                     dict(before, com2_divisor="000C", com2_lcr="1B"))
        if row.drive_b is not None:
            expect_equal("drive B:", result.files_b, {})
        if row.prepare is not None:
            expect_equal("the read-only record", result.file(RECORD), b"old\r\n")

    return case


CASES = [
    *[Case(f"record_agrees_with_the_trace_{row.name}", record_agrees_with_the_trace(row), BOTH)
      for row in AGREEMENTS],
    *[Case(f"unwritable_record_{row.name}", unwritable_record_changes_nothing(row), row.pcs) for row in UNWRITABLE],
]
