"""Run DOS programs on an emulated PC, headless, one fresh drive per run.

A run copies the wanted programs from build/dos (RUNX.COM and PCSTATE.COM
always) and the given files to a fresh drive, runs a batch file there with
a time limit and returns every file left on the drive. Two PCs: DOSBox
(its own DOS, drive C:, dosbox.py) and QEMU with FreeDOS (drive A:,
qemu.py); the test runner sets the PC of each case (on_pc), run(pc=...)
overrides it.
See README.md.
"""

import contextlib
import contextvars
import os
import shutil
import socket
import tempfile
import threading
from dataclasses import dataclass, field
from pathlib import Path

from pcs import dosbox, qemu
from pcs.emulator import SERIAL_DISABLED, SERIAL_DUMMY
from runner import trail as trails

REPO = Path(__file__).resolve().parents[3]
# DOS_BUILD_DIR points the tests at another build, e.g. of a changed tree.
BUILD_DOS = Path(os.environ.get("DOS_BUILD_DIR", REPO / "build" / "dos"))
HELPERS = ("RUNX.COM", "PCSTATE.COM")
PCS = ("dosbox", "qemu")
DRIVES = {"dosbox": b"C:", "qemu": b"A:"}  # the drive a session's files are on
_pc = contextvars.ContextVar("pc", default="dosbox")


@contextlib.contextmanager
def on_pc(pc):
    """Runs within the block go to pc unless run() names one."""
    if pc not in PCS:
        raise ValueError(f"no PC {pc!r}; PCs: {PCS}")
    token = _pc.set(pc)
    try:
        yield
    finally:
        _pc.reset(token)


def current_pc():
    """The PC run() uses by default: "dosbox" or "qemu"."""
    return _pc.get()



def nullmodem(port, host="127.0.0.1", options="transparent:1"):
    """Serial port setting: DOSBox connects as TCP client to host:port at
    start-up, so the listener must exist before run() is called."""
    return f"nullmodem server:{host} port:{port} {options}".strip()


def tcp_listener(host="127.0.0.1"):
    """A listening socket on a free port: (socket, port). Binding port 0
    leaves no window in which another run could take the port."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, 0))
    listener.listen(1)
    return listener, listener.getsockname()[1]


class TcpPeer:
    """The far end of a nullmodem serial port: listens before DOSBox starts,
    accepts DOSBox's connection in a thread and calls handler(connection).

        with TcpPeer(handler) as peer:
            result = run(serial=[peer.serial], ...)
        # leaving the block joins the thread and re-raises handler errors

    peer.connected tells whether DOSBox connected at all."""

    def __init__(self, handler, accept_timeout=30.0):
        self._handler = handler
        self._listener, self.port = tcp_listener()
        self._listener.settimeout(accept_timeout)
        self.serial = nullmodem(self.port)
        self.connected = False
        self._error = None
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        try:
            connection, _ = self._listener.accept()
            self.connected = True
            with connection:
                self._handler(connection)
        except Exception as error:  # handed to the test thread in join()
            self._error = error
        finally:
            self._listener.close()

    def join(self, timeout=30.0):
        self._thread.join(timeout)
        if self._thread.is_alive():
            raise AssertionError("TCP peer still running")
        if self._error is not None:
            raise self._error

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is None:
            self.join()
        return False


def runx(tag, program, args=""):
    """Batch line running program with stdout, stderr and the exit code
    captured in TAG.OUT, TAG.ERR and TAG.RC (read back by RunResult.runx)."""
    line = f"RUNX.COM {tag}.OUT {tag}.ERR {tag}.RC {program}"
    return f"{line} {args}" if args else line


def pcstate(name, plain_read=False):
    """Batch line dumping the machine state to NAME.PCS (RunResult.pcstate).
    `plain_read`: also what a plain read of port 20h gives (pic_read), which
    takes PCSTATE up to a timer period, for the cases where the program may
    change OCW3."""
    return f"PCSTATE.COM {name}.PCS" + (" R" if plain_read else "")


def memsize(program, name):
    """Batch line writing the memory DOS gives program to NAME.MEM
    (RunResult.memsize). Needs MEMSIZE.COM among the programs."""
    return f"MEMSIZE.COM {program} {name}.MEM"


@dataclass
class Captured:
    stdout: bytes
    stderr: bytes
    rc: object  # int exit code, or the text "EXEC n" when DOS could not start it


@dataclass
class RunResult:
    files: dict  # DOS file name (upper case) -> contents, all files on the drive after the run
    elapsed: float  # seconds from the emulator's start to its exit
    timed_out: bool
    returncode: int
    dosbox_output: str  # the emulator's own output (QEMU's too)
    workdir: Path = None  # kept only when run(keep=True)
    pc: str = "dosbox"
    files_b: dict = field(default_factory=dict)  # QEMU's drive B: after the run, when it had one
    evidence: str = None  # when it timed out: the batch line reached; on QEMU the screen, the serial output

    def file(self, name):
        try:
            return self.files[name.upper()]
        except KeyError:
            raise AssertionError(
                f"{name} not produced (timed out: {self.timed_out}, {self.pc} status {self.returncode});"
                f" files: {sorted(self.files)}; {self.pc} said: {self.dosbox_output[-300:]!r}"
            ) from None

    def runx(self, tag):
        text = self.file(f"{tag}.RC").decode("ascii", "replace").strip()
        rc = int(text) if text.isdigit() else text
        return Captured(self.file(f"{tag}.OUT"), self.file(f"{tag}.ERR"), rc)

    def pcstate(self, name):
        """PCSTATE dump NAME.PCS -> {key: hex text as written}."""
        return parse_key_values(self.file(f"{name}.PCS"))

    def memsize(self, name):
        """MEMSIZE output NAME.MEM -> {"program_paragraphs": int,
        "environment_paragraphs": int}; AssertionError when the load failed."""
        values = parse_key_values(self.file(f"{name}.MEM"))
        if "program_paragraphs" not in values:
            raise AssertionError(f"MEMSIZE: {self.file(f'{name}.MEM')!r}")
        return {key: int(value) for key, value in values.items()}


def parse_key_values(data):
    """key=value lines -> dict of key -> value text."""
    state = {}
    for line in data.decode("ascii").splitlines():
        key, _, value = line.partition("=")
        state[key] = value
    return state


def serial_count(state):
    """Serial port count in the BIOS equipment word of a PCSTATE dump."""
    return (int(state["equipment"], 16) >> 9) & 7


def run(
    programs=(),
    batch=(),
    serial=(),
    cycles="max",
    timeout=30.0,
    data=None,
    config=None,
    keep=False,
    prepare=None,
    pc=None,
    drive_b=None,
    drive_b_write_protected=False,
    keyboard=None,
    hard_disk=None,
    instruction_clock=False,
):
    """Run one session on an emulated PC.

    programs: names of files in build/dos to copy to the drive (RUNX.COM and
        PCSTATE.COM are always copied).
    batch: lines of the batch file, without "@echo off" and the session's end.
    serial: up to four settings for serial1..serial4 (SERIAL_DISABLED,
        SERIAL_DUMMY, nullmodem(port), or on DOSBox any serial line); the
        rest are disabled.
    cycles: DOSBox only: "max", "auto" or an int for "fixed N".
    data: {DOS file name: bytes} written to the drive before the run.
    config: DOSBox only: extra {section: {key: value}} for its configuration.
    keep: keep the temp directory (RunResult.workdir) for inspection.
    prepare: called with the drive's host directory before the files go to
        the PC, e.g. to make a file there unwritable (DOSBox: the host's file
        modes reach DOS; QEMU copies the files onto a floppy image).
    pc: "dosbox" or "qemu"; default the case's PC (on_pc), else "dosbox".
    drive_b, drive_b_write_protected, keyboard: QEMU only: {DOS file name:
        bytes} for a second floppy B: (returned in RunResult.files_b), or the
        Path of a diskette image to put there (a copy), its write protection,
        and a qemu.Keyboard to press keys with.
    hard_disk: QEMU only: Path of a hard disk image (hard_disk.py) for the
        first hard disk, drive C: (a virtio disk, qemu.py says why); written in
        place.
    instruction_clock: QEMU only: the PC's time follows the instructions it
        runs (qemu.INSTRUCTION_CLOCK) instead of the host's clock, so that
        the host's load can neither stall nor stretch it: for a session timed
        inside the PC. DOSBox's time follows its own cycles always.
    """
    pc = pc or current_pc()
    batch = list(batch)
    if pc not in PCS:
        raise ValueError(f"no PC {pc!r}; PCs: {PCS}")
    if pc == "dosbox" and (drive_b is not None or keyboard is not None or hard_disk is not None):
        raise ValueError("drive B:, a hard disk and key presses are QEMU's")
    helpers = (*HELPERS, qemu.EXIT_HELPER, qemu.MARK_HELPER) if pc == "qemu" else HELPERS
    trail = trails.current()
    if trail is not None:
        number = trail.count_session()
        trail.note(f"session {number} on {pc} started: {len(batch)} batch line(s), time limit {timeout:.0f} s")
    workdir = Path(tempfile.mkdtemp(prefix=f"{pc}-"))
    drive = workdir / "c"
    drive.mkdir()
    try:
        for name in dict.fromkeys((*helpers, *programs)):
            source = BUILD_DOS / name
            if not source.is_file():
                raise FileNotFoundError(f"{source} missing: run make -f dos.mk")
            shutil.copyfile(source, drive / name.upper())
        for name, contents in (data or {}).items():
            (drive / name.upper()).write_bytes(contents)
        if pc == "qemu":
            folder_b = drive_b if isinstance(drive_b, Path) else None
            if drive_b is not None and folder_b is None:
                folder_b = workdir / "b"
                folder_b.mkdir()
                for name, contents in drive_b.items():
                    (folder_b / name.upper()).write_bytes(contents)
            if prepare:
                prepare(drive)
            files, files_b, elapsed, timed_out, status, output, evidence = qemu.run_session(
                workdir, drive, batch, serial, timeout, SERIAL_DUMMY, SERIAL_DISABLED,
                drive_b=folder_b, drive_b_write_protected=drive_b_write_protected, keyboard=keyboard,
                hard_disk=hard_disk, instruction_clock=instruction_clock)
        else:
            files_b = {}
            files, elapsed, timed_out, status, output, evidence = dosbox.run_session(
                workdir, drive, batch, serial, cycles, config, timeout, prepare)
        if trail is not None:
            how = f"timed out after {elapsed:.1f} s" if timed_out else f"ended after {elapsed:.1f} s, status {status}"
            trail.note(f"session {number} on {pc}: {how}")
            if evidence:
                trail.add_evidence(f"session {number} on {pc} timed out after {elapsed:.1f} s:\n{evidence}")
        return RunResult(
            files=files,
            elapsed=elapsed,
            timed_out=timed_out,
            returncode=status,
            dosbox_output=output,
            workdir=workdir if keep else None,
            pc=pc,
            files_b=files_b,
            evidence=evidence,
        )
    finally:
        if not keep:
            shutil.rmtree(workdir, ignore_errors=True)
