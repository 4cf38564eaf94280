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
import tempfile
from dataclasses import dataclass
from pathlib import Path

from runner.case import BOTH, DOSBOX, QEMU, Case, expect_equal, expect_state
from pcs.qemu import get_files, mtools
from pcs.session import DRIVES, SERIAL_DUMMY, current_pc, pcstate, run, runx
from peers.terminal import FRAME_NAMES, RESYNCH, Kvkterm
from cases.test_cardread import EXPECTED, KEY, release
from cases.test_freedos import screen_changes
from cases.test_kvk_txd_disk import CLUSTER, IMAGE, free_bytes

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


# A good read's line, whatever the date and time.
READ_LINE = re.compile(rb"date=\d{4}-\d\d-\d\d time=\d\d:\d\d:\d\d port=2 exit=1 step=RESET-CT reason=read "
                       rb"sw=- dos=- resent=0\r\n")


def expect_appended(what, before, after, prefix=b""):
    """`after` is `before`, less a trailing 1Ah, then `prefix` and one line of a good read."""
    kept = before[:-1] if before.endswith(b"\x1a") else before
    if not (after.startswith(kept + prefix) and READ_LINE.fullmatch(after[len(kept + prefix):])):
        raise AssertionError(f"{what}: {before!r} became {after!r}")


@dataclass
class Existing:
    name: str
    before: bytes
    prefix: bytes  # what goes between the old text and the line


EXISTING = [
    Existing("line_ends_in_cr_lf", b"an earlier line\r\n", b""),
    Existing("line_without_cr_lf", b"EARLIER LINE TWO", b"\r\n"),
    Existing("end_of_file_mark", b"an earlier line\r\n\x1a", b""),
    Existing("end_of_file_mark_behind_a_line_without_cr_lf", b"EARLIER\x1a", b"\r\n"),
]


def record_goes_on_a_line_of_its_own():
    # One session, a good read for each file, each run by ENVPAD: CARDREAD_LOG
    # and CARDREAD_KEY (98, the default's value in decimal) with a blank and
    # a tab behind them, as a SET that keeps them leaves them (the batch
    # files of DOSBox's shell and of FreeCOM drop them).
    data = {f"E{n}.LOG": row.before for n, row in enumerate(EXISTING)}
    batch = ["SET CARDREAD_KEY=98"]
    for n in range(len(EXISTING)):
        batch += [f"SET CARDREAD_LOG=E{n}.LOG", runx(f"R{n}", "ENVPAD.COM", f"CARDREAD.EXE {KEY} 2")]
    batch.append("SET CARDREAD_KEY=")
    with Kvkterm(connect_timeout=60) as terminal:
        result = run(programs=["CARDREAD.EXE", "ENVPAD.COM"], serial=[SERIAL_DUMMY, terminal.serial], timeout=60,
                     data=data, batch=batch)
    expect_equal(f"exit codes\n{terminal.trace}", [result.runx(f"R{n}").rc for n in range(len(EXISTING))],
                 [1] * len(EXISTING))
    for n, row in enumerate(EXISTING):
        expect_appended(row.name, row.before, result.file(f"E{n}.LOG"), row.prefix)
    expect_equal("logs", sorted(n for n in result.files if n.endswith(".LOG")), sorted(data))


def kvk_txd_is_never_the_record():
    # Three spellings that DOS resolves to the kvk.txd a read writes.
    home = DRIVES[current_pc()].decode()
    spellings = ["KVK.TXD", ".\\kvk.txd", f"{home}\\KVK.TXD"]
    batch = []
    for n, path in enumerate(spellings):
        batch += [f"SET CARDREAD_LOG={path}", runx(f"R{n}", "CARDREAD.EXE", KEY + " 2"), f"COPY KVK.TXD K{n}.TXT"]
    with Kvkterm(connect_timeout=60) as terminal:
        result = run(programs=["CARDREAD.EXE"], serial=[SERIAL_DUMMY, terminal.serial], timeout=60, batch=batch)
    expect_equal(f"exit codes\n{terminal.trace}", [result.runx(f"R{n}").rc for n in range(len(spellings))],
                 [1] * len(spellings))
    for n, path in enumerate(spellings):
        expect_equal(f"kvk.txd after the read with CARDREAD_LOG={path}", result.file(f"K{n}.TXT"), EXPECTED)


def record_without_fail():
    # A critical error on every open of the record, as DOS 3.0 raises it (no
    # bits for what it allows; CRITERR, as DOS 3.1 and later would, turns the
    # Ignore into a Fail), and as a DOS that allows Retry and Ignore but no
    # Fail: CARDREAD answers Ignore, the run keeps its exit code, and only
    # the second gets its line.
    batch = ["SET CARDREAD_LOG=CRIT.LOG",
             runx("D", "CRITERR.COM", f"00:3D CARDREAD.EXE {KEY} 2"),
             runx("I", "CRITERR.COM", f"30:3D CARDREAD.EXE {KEY} 2")]
    with Kvkterm(connect_timeout=60) as terminal:
        result = run(programs=["CARDREAD.EXE", "CRITERR.COM"], serial=[SERIAL_DUMMY, terminal.serial], timeout=60,
                     batch=batch)
    for tag in "DI":
        r = result.runx(tag)
        expect_equal(f"exit code and answers ({tag})\n{terminal.trace}", (r.rc, r.stdout), (1, b"answers: 0\r\n"))
    expect_appended("the record", b"", result.file("CRIT.LOG"))


@dataclass
class Room:
    name: str
    free: int  # bytes free in the record's last cluster, the diskette full
    written: bool


ROOMS = [Room("no_room", 0, False), Room("room_for_part_of_the_line", 12, False),
         Room("room_for_the_line", 200, True)]
BEFORE = b"an earlier line\r\n"


def record_diskette(image, free):
    """A 160 KB diskette whose RECORD.LOG fills one cluster but `free`
    bytes, the rest taken by a filler file: its files."""
    mtools("mformat", "-C", "-f", "160", "-N", "4B564B32", "-i", str(image), "::")
    with tempfile.TemporaryDirectory(prefix="record-disk-") as folder:
        record = Path(folder) / RECORD
        record.write_bytes((BEFORE * 40)[:CLUSTER - free - 2] + b"\r\n")
        mtools("mcopy", "-i", str(image), str(record), "::")
        filler = Path(folder) / "FILLER"
        filler.write_bytes(b"f" * free_bytes(image))
        mtools("mcopy", "-i", str(image), str(filler), "::")
        assert free_bytes(image) == 0
    return get_files(image)


def record_on_a_full_diskette(room):
    def case():
        with tempfile.TemporaryDirectory(prefix="record-room-") as folder:
            image = Path(folder) / IMAGE
            before = record_diskette(image, room.free)
            batch = [f"SET CARDREAD_LOG=B:\\{RECORD}", runx("R", "CARDREAD.EXE", KEY + " 2")]
            with Kvkterm() as terminal:
                if current_pc() == "qemu":
                    result = run(programs=["CARDREAD.EXE"], serial=[SERIAL_DUMMY, terminal.serial], timeout=30,
                                 drive_b=image, batch=batch)
                    after = result.files_b
                else:
                    result = run(programs=["CARDREAD.EXE"], serial=[SERIAL_DUMMY, terminal.serial], timeout=30,
                                 data={IMAGE: image.read_bytes()}, batch=[f"IMGMOUNT B {IMAGE} -t floppy", *batch])
                    image.write_bytes(result.file(IMAGE))
                    after = get_files(image)
        expect_equal(f"exit code\n{terminal.trace}", result.runx("R").rc, 1)
        expect_equal("kvk.txd", result.file("KVK.TXD"), EXPECTED)
        if room.written:
            expect_appended("the record", before[RECORD], after.get(RECORD, b""))
        else:
            expect_equal("the record", after.get(RECORD), before[RECORD])
        expect_equal("the diskette's other files", {n: d for n, d in after.items() if n != RECORD},
                     {n: d for n, d in before.items() if n != RECORD})

    return case


CASES += [
    Case("record_goes_on_a_line_of_its_own", record_goes_on_a_line_of_its_own, BOTH),
    Case("kvk_txd_is_never_the_record", kvk_txd_is_never_the_record, BOTH),
    Case("record_without_fail_keeps_the_exit_code", record_without_fail, BOTH),
    *[Case(f"record_on_a_full_diskette_{room.name}", record_on_a_full_diskette(room), BOTH) for room in ROOMS],
]
