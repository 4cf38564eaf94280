"""The release bundle as a user gets it: the ZIP and the floppy image made
from the built executables (tools/release/bundle.py), their files, README.TXT
and LIESMICH.TXT as DOS shows them, and the example batch file KVKREAD.BAT
on both emulated PCs: everything copied from the floppy image into C:\\KVK,
C:\\PRAXIS\\DATA made, the batch file called on drive C: against kvkterm, and
what it shows read off the text screen."""

import atexit
import hashlib
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import zipfile
from collections import Counter
from dataclasses import dataclass
from pathlib import Path

from runner.case import BOTH, Case, expect_equal
from pcs.session import BUILD_DOS, REPO, SERIAL_DUMMY, current_pc, run, runx
from pcs.hard_disk import make_hard_disk
from peers.terminal import ALL_FRAMES, REQUEST_ICC, RESYNCH, SAMPLE_CARD, SELECT_FILE, Kvkterm, frame_names
from cases.test_cardread import expected_file

sys.path.insert(0, str(REPO / "tools" / "release"))
import bundle  # noqa: E402

# The integrator's manuals, English and German, that the bundle's texts and
# batch files are made from.
INTEGRATOR_MD = (REPO / bundle.LAYOUTS["README.TXT"].batches).read_text(encoding="utf-8")
INTEGRATOR_DE_MD = (REPO / bundle.LAYOUTS["LIESMICH.TXT"].batches).read_text(encoding="utf-8")
VERSION = (REPO / "VERSION").read_text(encoding="ascii").strip()
KVK_TXD = expected_file(SAMPLE_CARD.read_text(encoding="utf-8"))
IMAGE_BYTES = 1440 * 1024

_lock = threading.Lock()
_made = {}


def made():
    """The bundle of this build, made once per test run in a temp folder:
    (zip path, image path)."""
    with _lock:
        if not _made:
            out = Path(tempfile.mkdtemp(prefix="bundle-"))
            atexit.register(shutil.rmtree, out, True)
            (zip_path, image_path), _ = bundle.bundle(REPO, BUILD_DOS, out)
            _made.update(zip=zip_path, image=image_path)
        return _made["zip"], _made["image"]


def image_files(image):
    """{name: bytes} of the image's root directory, read by mtools."""
    listing = subprocess.run(["mdir", "-b", "-i", str(image), "::"], check=True, capture_output=True, text=True)
    files = {}
    for line in listing.stdout.split():
        name = line.rsplit("/", 1)[-1]
        files[name] = subprocess.run(["mtype", "-i", str(image), f"::{name}"], check=True,
                                     capture_output=True).stdout
    return files


def crlf_lines(what, data):
    """The lines of a DOS text file; every line must end in CR LF."""
    if not data.endswith(b"\r\n") or data.count(b"\n") != data.count(b"\r\n") or data.count(b"\r") != data.count(b"\n"):
        raise AssertionError(f"{what}: not CR LF throughout")
    return data[:-2].split(b"\r\n")


@dataclass
class Manual:
    """A text file of the bundle made from Markdown (tools/release/readme_txt.py)."""
    name: str
    markdown: str  # the manual it is made from
    exit_code: str  # the first header cell of its exit-code tables
    phrases: tuple  # text it must hold in code page 437, blanks collapsed


MANUALS = [
    Manual("README.TXT", INTEGRATOR_MD, "Exit code",
           ("Unzulässige Baudrate", "ä ö ü Ä Ö Ü as 84 94 81 8E 99 9A", "the card's ß arrives",
            "Deviations from the design")),
    Manual("LIESMICH.TXT", INTEGRATOR_DE_MD, "Exit-Code",
           ("ä ö ü Ä Ö Ü als 84 94 81 8E 99 9A", "das ß der Karte kommt", "Stapelverarbeitungsdatei",
            "Karte gelesen und kvk.txd vollständig geschrieben", "Abweichungen vom Entwurf")),
]
# The programs' own messages in code page 437: each is in the program, and
# each manual quotes it byte for byte on one line (a code span in the
# source is never wrapped).
MESSAGES = {
    "BAUDCFG.EXE": (b"Fehler in der Kommandozeile", b"Unzul\x84ssige Baudrate",
                    b"Prozessor 80386 oder neuer erforderlich"),
    "CARDREAD.EXE": (b"TimeOut XMTRSR",),
}


def exit_code_tables(markdown, title):
    """The Markdown tables whose header starts with title: lists of rows
    (first cell, last cell)."""
    tables, current = [], None
    for line in markdown.splitlines():
        if not line.startswith("|"):
            current = None
            continue
        cells = [c.strip() for c in line.strip("|").split("|")]
        if cells[0] == title:
            current = []
            tables.append(current)
        elif current is not None and not set(cells[0]) <= {"-"}:
            current.append((cells[0], cells[-1]))
    return tables


def plain(text):
    """Markdown text as the bundle's text file must say it, blanks collapsed:
    a code span with a blank in double quotes, other marks gone."""
    text = re.sub(r"`([^`]+)`", lambda span: f'"{span[1]}"' if " " in span[1] else span[1], text)
    text = re.sub(r"[`*]", "", text).replace("\u2013", "-")
    return " ".join(text.split())


def numbers(text):
    """The numbers in a text, each as often as it occurs."""
    return Counter("80386" if n == "386" else n for n in re.findall(r"\d+", text))


def manual_as_dos_shows_it(manual):
    zip_path, image_path = made()
    files = image_files(image_path)
    data = files[manual.name]
    lines = crlf_lines(manual.name, data)
    expect_equal("lines longer than 78", [l for l in lines if len(l) > 78], [])
    controls = sorted({b for b in data if b < 0x20 and b not in (0x0D, 0x0A)} | ({0x7F} & set(data)))
    expect_equal("control bytes", controls, [])
    # Code page 437, not UTF-8 or Latin-1: the German letters read back
    # from single bytes (84 for ä, ...) and no byte pair reads as UTF-8.
    text = data.decode("cp437")
    flat = plain(text)
    for words in manual.phrases:
        if words not in flat:
            raise AssertionError(f"{manual.name} lacks {words!r} in code page 437")
    expect_equal("UTF-8 sequences", re.findall(rb"[\xC2-\xF4][\x80-\xBF]+", data), [])
    markup = [l for l in text.split("\r\n") if re.search(r"\*\*|`|^#|^\||\]\(", l)]
    expect_equal("Markdown markup left", markup, [])
    if f"Version {VERSION}" not in text:
        raise AssertionError(f"{manual.name} does not name version {VERSION}")
    with zipfile.ZipFile(zip_path) as archive:
        for program, messages in MESSAGES.items():
            for message in messages:
                if message not in archive.read(program):
                    raise AssertionError(f"{program} does not say {message!r}: MESSAGES is out of date")
                if message not in data:
                    raise AssertionError(f"{manual.name} does not quote {program}'s {message!r} byte for byte"
                                         " on one line (a code span in the source is never wrapped)")
    # Both exit-code tables (BAUDCFG's, CARDREAD's) with the English manual's
    # codes, each row as a line of its own, meaning complete.
    tables = exit_code_tables(manual.markdown, manual.exit_code)
    english = exit_code_tables(INTEGRATOR_MD, "Exit code")
    expect_equal("exit codes (BAUDCFG's, CARDREAD's)", [[code for code, _ in t] for t in tables],
                 [[code for code, _ in t] for t in english])
    expect_equal("first exit codes in the integrator's manual", [t[0][0] for t in english], ["0", "1"])
    for code, meaning in (row for table in tables for row in table):
        first_words = re.escape(" ".join(plain(meaning).split()[:2]))
        if not re.search(rf"^  {code} +{first_words}", text, re.M) or plain(meaning) not in flat:
            raise AssertionError(f"{manual.name} lacks the row {code} | {meaning}")
    # The same figures as README.TXT, as often (rates, times, sizes, codes,
    # bytes), so that a translation does not fall behind; "386" is the 80386.
    readme = numbers(files["README.TXT"].decode("cp437"))
    expect_equal("numbers more often in README.TXT, and more often here",
                 (dict(readme - numbers(text)), dict(numbers(text) - readme)), ({}, {}))
    # The batch files it shows are the ones shipped as KVKREAD.BAT and KVKLOG.BAT.
    with zipfile.ZipFile(zip_path) as archive:
        expect_equal("batch files shown", bundle.example_batches(manual.markdown),
                     {name: archive.read(name) for name in bundle.BATCHES})


def zip_and_image_hold_the_same_files():
    zip_path, image_path = made()
    with zipfile.ZipFile(zip_path) as archive:
        names = [info.filename for info in archive.infolist()]
        in_zip = {name: archive.read(name) for name in names}
        stamps = {info.date_time for info in archive.infolist()}
    expect_equal("files in the ZIP, in order", names, list(bundle.ORDER))
    expect_equal("one date for all", len(stamps), 1)
    expect_equal("image size", image_path.stat().st_size, IMAGE_BYTES)
    image = image_path.read_bytes()
    expect_equal("file system", image[0x36:0x3E], b"FAT12   ")
    on_image = image_files(image_path)
    expect_equal("files on the image", sorted(on_image), sorted(names))
    for name in names:
        if not re.fullmatch(r"[A-Z0-9]{1,8}\.[A-Z0-9]{1,3}", name):
            raise AssertionError(f"{name} is not an 8.3 name")
        if on_image[name] != in_zip[name]:
            raise AssertionError(f"{name} differs between the ZIP and the image")
        if name in bundle.PROGRAMS and (BUILD_DOS / name).read_bytes() != in_zip[name]:
            raise AssertionError(f"{name} is not the built one")
    for name in bundle.PROGRAMS:
        mark = f"\r\n{name[:-4]} version {VERSION}\r\n".encode()
        if mark not in in_zip[name]:
            raise AssertionError(f"{name} lacks its version line {mark!r}")
    listed = {}
    for line in crlf_lines("SHA256.TXT", in_zip["SHA256.TXT"]):
        digest, name = line.decode("ascii").split("  ")
        listed[name] = digest
    expected = {name: hashlib.sha256(in_zip[name]).hexdigest() for name in names if name != "SHA256.TXT"}
    expect_equal("SHA256.TXT", listed, expected)
    batch = crlf_lines("KVKREAD.BAT", in_zip["KVKREAD.BAT"])
    expect_equal("KVKREAD.BAT from the manual", batch[:3], [b"@ECHO OFF", b"CD \\PRAXIS\\DATA",
                                                             b"C:\\KVK\\CARDREAD.EXE KVK-READER-1 2"])


@dataclass
class Row:
    name: str
    shown: bytes  # what KVKREAD.BAT puts on the screen
    frames: list  # what the terminal received
    txd: object  # kvk.txd in C:\PRAXIS\DATA afterwards, None: absent
    options: tuple = ()  # kvkterm faults
    before: tuple = ()  # batch lines ahead of the installation
    batch: str = bundle.BATCH_NAME
    record: bytes = None  # KVKLOG.BAT: C:\KVK\CARDREAD.LOG afterwards, its date and time left out


# The line of a run as the record holds it, without its date and time.
RECORD_WITHOUT_TIME = (rb"date=\d{4}-\d\d-\d\d time=\d\d:\d\d:\d\d ", b"")
WRONG_CARD_RECORD = b"port=2 exit=0 step=SELECT-FILE reason=status sw=6A82 dos=- resent=0\r\n"

ROWS = [
    Row("batch_file_shows_the_sample_card", KVK_TXD, ALL_FRAMES, KVK_TXD),
    Row("batch_file_says_no_card_read", b"No card read.\r\n", [RESYNCH, REQUEST_ICC, SELECT_FILE], None,
        options=("--wrong-card",)),
    Row("batch_file_says_command_line_refused", b"CARDREAD refused its command line.\r\n", [], None,
        before=("SET CARDREAD_KEY=0x41",)),
    Row("log_batch_file_shows_the_sample_card", KVK_TXD, ALL_FRAMES, KVK_TXD, batch=bundle.LOG_BATCH_NAME,
        record=b"port=2 exit=1 step=RESET-CT reason=read sw=- dos=- resent=0\r\n"),
    # The screen's 80 columns wrap the record's line.
    Row("log_batch_file_shows_why_no_card_was_read", b"No card read:\r\n" + WRONG_CARD_RECORD,
        [RESYNCH, REQUEST_ICC, SELECT_FILE], None, options=("--wrong-card",), batch=bundle.LOG_BATCH_NAME,
        record=WRONG_CARD_RECORD),
]


@dataclass
class Pc:
    """Drives of an emulated PC: the run's own (helpers and results) and the
    one holding the bundle's diskette. C: is where the manual installs to."""
    own: str
    floppy: str


# DOSBox: its drive C: is the run's, the image goes in as A:. FreeDOS on
# QEMU boots from A:, the image is B:, C: an empty hard disk.
PCS = {"dosbox": Pc(own="C:", floppy="A:"), "qemu": Pc(own="A:", floppy="B:")}


def install_and_run(pc, row):
    """Batch lines: copy the diskette's files to C:\\KVK, make C:\\PRAXIS\\DATA,
    clear the screen and CALL the row's batch file from drive C:, keep the
    screen, then list C:\\KVK, fetch kvk.txd and the record and run BAUDCFG
    from C:\\KVK."""
    own = pc.own
    return [
        *row.before,
        "MD C:\\KVK", "MD C:\\PRAXIS", "MD C:\\PRAXIS\\DATA",
        f"COPY {pc.floppy}\\*.* C:\\KVK",
        "C:", "CD \\", "CLS",
        f"CALL C:\\KVK\\{row.batch}",
        f"{own}\\SCREEN.COM {own}\\SHOWN.SCR",
        own, "CD \\",
        f"DIR /B C:\\KVK > {own}\\KVK.DIR",
        f"COPY C:\\PRAXIS\\DATA\\KVK.TXD {own}\\KVK.TXD",
        f"COPY C:\\KVK\\CARDREAD.LOG {own}\\CARDREAD.LOG",
        runx("B", "C:\\KVK\\BAUDCFG.EXE", "com1 19200 8 1 o"),
    ]


def screen_lines(dump):
    """The rows above the cursor of a SCREEN.COM dump, trailing blanks cut;
    the cursor must stand at the start of its row."""
    *rows, cursor = dump.split(b"\r\n")[:26]
    row, column = (int(n, 16) for n in cursor.decode("ascii").partition("=")[2].split(","))
    expect_equal("cursor column after the batch file", column, 0)
    return [r.rstrip(b" ") for r in rows[:row]]


def installed_batch_file(row):
    image = made()[1]
    pc = current_pc()
    with tempfile.TemporaryDirectory(prefix="bundle-pc-") as scratch, Kvkterm(*row.options) as terminal:
        batch = install_and_run(PCS[pc], row)
        if pc == "dosbox":
            result = run(programs=["SCREEN.COM"], serial=[SERIAL_DUMMY, terminal.serial], cycles=3000, timeout=40,
                         batch=[f"IMGMOUNT A {image} -t floppy", *batch])
        else:
            disk = Path(scratch) / "c.img"
            make_hard_disk(disk)
            result = run(programs=["SCREEN.COM"], serial=[SERIAL_DUMMY, terminal.serial], timeout=60, batch=batch,
                         drive_b=image, hard_disk=disk)
    if result.timed_out:
        raise AssertionError(f"timed out: {result.dosbox_output[-300:]!r}\n{terminal.trace}")
    installed = result.file("KVK.DIR").decode("ascii").split()
    logs = ["LAST.LOG", "CARDREAD.LOG"] if row.record is not None else []
    expect_equal("files in C:\\KVK", sorted(installed), sorted([*bundle.ORDER, *logs]))
    shown = b"".join(line + (b"" if len(line) == 80 else b"\r\n") for line in screen_lines(result.file("SHOWN.SCR")))
    expect_equal(f"what {row.batch} shows", re.sub(*RECORD_WITHOUT_TIME, shown), row.shown)
    record = result.files.get("CARDREAD.LOG")
    expect_equal("C:\\KVK\\CARDREAD.LOG", record and re.sub(*RECORD_WITHOUT_TIME, record), row.record)
    expect_equal("frames received", frame_names(terminal.received()), frame_names(row.frames))
    expect_equal("kvk.txd in C:\\PRAXIS\\DATA", result.files.get("KVK.TXD"), row.txd)
    baudcfg = result.runx("B")
    expect_equal("BAUDCFG from C:\\KVK", (baudcfg.rc, baudcfg.stdout), (0, b"\r\nCOM1: 19200, 8, 1, Odd\r\n"))


CASES = [
    *[Case(f"{m.name.lower().replace('.', '_')}_as_dos_shows_it", lambda m=m: manual_as_dos_shows_it(m))
      for m in MANUALS],
    Case("zip_and_image_hold_the_same_files", zip_and_image_hold_the_same_files),
    *[Case(row.name, lambda row=row: installed_batch_file(row), pcs=BOTH) for row in ROWS],
]
