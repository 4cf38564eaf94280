"""The second PC of the end-to-end tests: QEMU (SeaBIOS, 16550A UARTs, an
8254 left in mode 2) booting FreeDOS from a copy of a floppy image.

session.run(pc="qemu") stages the files as for DOSBox, then this
module puts them on the boot floppy (mtools), boots it headless with the
batch as AUTOEXEC.BAT, and reads the floppy back when QEMUEXIT.COM has
ended the session through the isa-debug-exit device. Serial settings are
the DOSBox ones, translated: a dummy port becomes a UART with nothing on
the line, a nullmodem client a TCP client (Nagle off) to the same
listener. SeaBIOS packs the ports it finds into the BIOS table: a disabled
COM2 moves COM3 into slot 2, where DOSBox leaves the slot 0.

The diskette is not part of the project: FREEDOS_IMAGE names it, else it
is ../shared/freedos/ beside the repository. Its SHA-256 must be the one
below (or FREEDOS_IMAGE_SHA256 for another diskette given through
FREEDOS_IMAGE); it is hashed once per run and only ever copied.
"""

import hashlib
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path

from pcs.emulator import batch_line_reached, last_mark, marked, run_emulator

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[2]
SHARED_IMAGE = REPO.parent / "shared" / "freedos" / "freedos.boot.disk.1.4MB.img"
# The diskette in ../shared/freedos/: kernel 2040, FreeCOM 0.82 pl 3.
FREEDOS_SHA256 = "2546c15c6cba5814f7a318b1ef4e24158504d73dd24ba6eb6133ffe87686a056"
EXIT_HELPER = "QEMUEXIT.COM"
MARK_HELPER = "MARK.COM"  # before each batch line: its number to the debug console
# QEMU's status when QEMUEXIT.COM wrote 0 to port F4h: (0 << 1) | 1.
CLEAN_EXIT = 1
BOOT_FILES = {"CONFIG.SYS", "AUTOEXEC.BAT"}  # written per session, besides what the diskette brings
# /N /F: no F5/F8 prompt and no boot delay; /E: room for the tests' SETs.
CONFIG_SYS = b"SWITCHES=/N /F\r\nFILES=20\r\nBUFFERS=20\r\nSHELL=A:\\COMMAND.COM /E:1024 /P\r\n"
TOOLS = {"qemu-system-i386": "qemu-system-x86", "mcopy": "mtools", "mformat": "mtools", "mdir": "mtools"}


class MissingTool(RuntimeError):
    pass


class ImageNotFound(RuntimeError):
    pass


class ImageMismatch(RuntimeError):
    pass


def find_image(environ, shared=SHARED_IMAGE):
    """(path, expected SHA-256) of the boot diskette: FREEDOS_IMAGE if set
    (no fallback when it names no file), else the shared one. Raises
    ImageNotFound saying where it looked."""
    given = environ.get("FREEDOS_IMAGE")
    if given:
        path = Path(given).resolve()
        if not path.is_file():
            raise ImageNotFound(f"no FreeDOS boot diskette: FREEDOS_IMAGE={given} names no file")
        return path, (environ.get("FREEDOS_IMAGE_SHA256") or FREEDOS_SHA256).strip().lower()
    if not shared.is_file():
        raise ImageNotFound(f"no FreeDOS boot diskette: FREEDOS_IMAGE is not set and {shared} does not exist")
    return shared, FREEDOS_SHA256


_hashed = {}
_hashed_lock = threading.Lock()


def sha256_once(path):
    """The file's SHA-256, read once per run however many sessions ask."""
    with _hashed_lock:
        if path not in _hashed:
            _hashed[path] = hashlib.sha256(path.read_bytes()).hexdigest()
        return _hashed[path]


def boot_image(environ=None, shared=SHARED_IMAGE):
    """The boot diskette's path once its SHA-256 is the expected one;
    ImageNotFound or ImageMismatch (naming the path and both hashes)."""
    path, expected = find_image(os.environ if environ is None else environ, shared)
    actual = sha256_once(path)
    if actual != expected:
        raise ImageMismatch(f"FreeDOS boot diskette {path}: SHA-256 {actual}, expected {expected}"
                            " (another diskette: FREEDOS_IMAGE_SHA256=its SHA-256)")
    return path


def require_tools():
    """Raise MissingTool naming the Debian packages of missing programs."""
    missing = sorted({package for tool, package in TOOLS.items() if shutil.which(tool) is None})
    if missing:
        names = " ".join(missing)
        raise MissingTool(f"the QEMU tests need the Debian package(s) {names}:"
                          f" apt-get install {names} (scripts/install-deps does it as root)")


def chardev(setting, name, dummy, disabled, log=None):
    """-chardev text for a DOSBox serial setting, None for a disabled port;
    with log, what the PC sends is also written to that file."""
    if setting == disabled:
        return None
    logged = f",logfile={log},logappend=off" if log else ""
    if setting == dummy:
        return f"null,id={name}{logged}"
    host, port = re.search(r"server:(\S+)", setting), re.search(r"port:(\d+)", setting)
    if not setting.startswith("nullmodem") or not host or not port:
        raise ValueError(f"no QEMU equivalent of the serial setting {setting!r}")
    return f"socket,id={name},host={host.group(1)},port={port.group(1)},nodelay=on{logged}"


def serial_arguments(serial, dummy, disabled, logs=None):
    """A UART per port; DOSBox's `irq:N` jumpers it to IRQ N as there.
    logs: a folder for comN.log, what the PC sent on each port."""
    arguments = []
    for index, setting in enumerate(serial):
        log = logs / f"com{index + 1}.log" if logs else None
        device = chardev(setting, f"com{index + 1}", dummy, disabled, log)
        if device:
            irq = re.search(r"\birq:(\d+)", setting)
            jumper = f",irq={irq.group(1)}" if irq else ""
            arguments += ["-chardev", device, "-device", f"isa-serial,index={index},chardev=com{index + 1}{jumper}"]
    return arguments


def mtools(tool, *arguments):
    subprocess.run([tool, *arguments], check=True, capture_output=True)


def put_files(image, folder):
    names = sorted(str(path) for path in folder.iterdir() if path.is_file())
    if names:
        mtools("mcopy", "-o", "-i", str(image), *names, "::")


def root_names(image):
    """Names of the files in the image's root (directories left out)."""
    listing = subprocess.run(["mdir", "-b", "-i", str(image), "::"], capture_output=True, text=True)
    return [line[3:] for line in listing.stdout.splitlines() if line.startswith("::/") and not line.endswith("/")]


def get_files(image):
    """{name: bytes} of the files in the image's root (directories left out)."""
    names = root_names(image)
    if not names:
        return {}
    with tempfile.TemporaryDirectory(prefix="qemu-out-") as out:
        mtools("mcopy", "-n", "-i", str(image), *[f"::/{name}" for name in names], out + "/")
        return {path.name.upper(): path.read_bytes() for path in Path(out).iterdir()}


def blank_floppy(image, folder):
    mtools("mformat", "-C", "-f", "1440", "-i", str(image), "::")
    put_files(image, folder)


def autoexec_text(lines):
    batch = marked(lines, lambda n, count: f"A:\\{MARK_HELPER} {n} {count}")
    return "\r\n".join(["@echo off", *batch, f"A:\\{EXIT_HELPER}", ""]).encode("cp437")


SCREEN_ADDRESS, ROWS, COLUMNS = 0xB8000, 25, 80


def screen_text(memory):
    """The text screen from its video memory (a character and its attribute
    per cell): rows with trailing blanks cut, the blank rows at the end left
    out."""
    rows = [memory[row * COLUMNS * 2:(row + 1) * COLUMNS * 2:2].decode("cp437").rstrip()
            for row in range(ROWS)]
    while rows and not rows[-1]:
        rows.pop()
    return rows


def monitor_command(path, command, timeout=5.0):
    """One command to a QEMU human monitor on a Unix socket: its reply."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as monitor:
        monitor.settimeout(timeout)
        monitor.connect(str(path))

        def prompt():
            reply = b""
            while not reply.endswith(b"(qemu) "):
                chunk = monitor.recv(4096)
                if not chunk:
                    raise OSError(f"QEMU monitor closed: {reply!r}")
                reply += chunk
            return reply.decode("utf-8", "replace")

        prompt()  # the greeting
        monitor.sendall(command.encode() + b"\n")
        return prompt()


def screen_through_monitor(path, workdir):
    """The text screen of a running QEMU: its video memory saved through the
    monitor (pmemsave), turned into text; or why it could not be had."""
    saved = Path(workdir) / "screen.bin"
    try:
        monitor_command(path, f'pmemsave {SCREEN_ADDRESS} {ROWS * COLUMNS * 2} "{saved}"')
        return screen_text(saved.read_bytes())
    except OSError as error:
        return [f"(no screen: {error})"]


def evidence_text(reached, lines, screen, serial_logs, bios_log):
    """What shows where a session that timed out stood."""
    text = [f"  {batch_line_reached(reached, lines)}", "  screen:", *(f"  | {row}" for row in screen)]
    said = bios_log.read_bytes().decode("ascii", "replace").splitlines() if bios_log.exists() else []
    if said:
        text += ["  SeaBIOS's log, its last lines:", *(f"  > {line}" for line in said[-8:])]
    for log in sorted(serial_logs):
        sent = Path(log).read_bytes() if Path(log).exists() else b""
        text.append(f"  {Path(log).stem.upper()} sent {len(sent)} bytes: {sent[-64:].hex(' ')}"
                    + (" (the last 64)" if len(sent) > 64 else ""))
    return "\n".join(text)


class Keyboard:
    """Keys pressed on the emulated keyboard through QEMU's monitor:

        keyboard = Keyboard()
        run(pc="qemu", keyboard=keyboard, ...)   # from another thread meanwhile:
        keyboard.press("ctrl-c")                 # QEMU's sendkey names
        keyboard.screen()                        # the text screen's rows

    The first press or look waits for QEMU to open its monitor (the
    session stages its floppies first, which a loaded host makes slow).
    keyboard.pressed lists (seconds since the first press, key) in order."""

    def __init__(self, start_timeout=30.0):
        self._dir = tempfile.mkdtemp(prefix="qemu-kbd-")
        self.path = str(Path(self._dir) / "monitor")
        self.pressed = []
        self._socket = None
        self._start_timeout = start_timeout
        self._lock = threading.Lock()

    def _prompt(self):
        reply = b""
        deadline = time.monotonic() + 5
        while not reply.endswith(b"(qemu) ") and time.monotonic() < deadline:
            chunk = self._socket.recv(4096)
            if not chunk:
                raise AssertionError(f"QEMU monitor closed: {reply!r}")
            reply += chunk
        return reply

    def _command(self, text):
        """Sends a monitor command, connecting first (QEMU may still be
        starting: its socket appears when it does); returns the reply."""
        if self._socket is None:
            deadline = time.monotonic() + self._start_timeout
            while True:
                monitor = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                monitor.settimeout(5)
                try:
                    monitor.connect(self.path)
                    break
                except (FileNotFoundError, ConnectionRefusedError):
                    monitor.close()
                    if time.monotonic() > deadline:
                        raise AssertionError(f"QEMU opened no monitor in {self._start_timeout:.0f} s") from None
                    time.sleep(0.05)
            self._socket = monitor
            self._prompt()
        self._socket.sendall(f"{text}\n".encode())
        return self._prompt()

    def press(self, key):
        with self._lock:
            self._command(f"sendkey {key}")
            self.pressed.append((time.monotonic(), key))

    def screen(self):
        """The text screen's rows now (screen_text)."""
        saved = Path(self._dir) / "screen.bin"
        with self._lock:
            self._command(f'pmemsave {SCREEN_ADDRESS} {ROWS * COLUMNS * 2} "{saved}"')
        return screen_text(saved.read_bytes())

    def close(self):
        if self._socket is not None:
            self._socket.close()
        shutil.rmtree(self._dir, ignore_errors=True)


# Virtual time from the instructions run, 64 ns each (a processor of 15.6
# million a second, slower than TCG runs them here), skipping what the
# guest idles, and the RTC on that time too: a host that stalls QEMU stalls
# the guest's time with it.
INSTRUCTION_CLOCK = ["-icount", "shift=6,sleep=off", "-rtc", "clock=vm"]


def run_session(workdir, drive, batch, serial, timeout, dummy, disabled, drive_b=None,
                drive_b_write_protected=False, keyboard=None, hard_disk=None, instruction_clock=False):
    """Boot FreeDOS with drive's files on A: (and drive_b's on B:: a folder's
    files, or a copy of an image file; a hard disk image as C:), run the
    batch, return (files, files of B:, elapsed, timed_out, status, output,
    evidence: None, or when the session timed out, what shows where it
    stood)."""
    require_tools()
    image = workdir / "a.img"
    shutil.copyfile(boot_image(), image)  # the original stays untouched (read-only in CI)
    image.chmod(0o644)
    boot = workdir / "boot"
    boot.mkdir()
    (boot / "CONFIG.SYS").write_bytes(CONFIG_SYS)
    (boot / "AUTOEXEC.BAT").write_bytes(autoexec_text(batch))
    # Room for the session's files; not every diskette has one.
    subprocess.run(["mdel", "-i", str(image), "::README.TXT"], capture_output=True)
    brought = {name.upper() for name in root_names(image)} | BOOT_FILES | {MARK_HELPER}
    put_files(image, boot)
    put_files(image, drive)
    # What shows where the PC stood if the session times out: the batch
    # line reached, the screen, what went out on each serial port.
    marks, evidence_monitor, logs = workdir / "marks.txt", workdir / "evidence.monitor", workdir / "serial"
    bios_log = workdir / "bios.log"  # SeaBIOS writes its log to port 402h
    logs.mkdir()
    screen = []

    command = ["qemu-system-i386", "-machine", "pc", "-accel", "tcg", "-nodefaults", "-vga", "std",
               "-display", "none", "-no-reboot", "-boot", "a",
               "-drive", f"file={image},if=floppy,index=0,format=raw",
               "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
               "-debugcon", f"file:{marks}", "-monitor", f"unix:{evidence_monitor},server=on,wait=off",
               "-chardev", f"file,id=bioslog,path={bios_log}", "-device", "isa-debugcon,iobase=0x402,chardev=bioslog",
               *serial_arguments(serial, dummy, disabled, logs)]
    image_b = None
    if drive_b is not None:
        image_b = workdir / "b.img"
        if drive_b.is_file():
            shutil.copyfile(drive_b, image_b)
            image_b.chmod(0o644)
        else:
            blank_floppy(image_b, drive_b)
        readonly = ",readonly=on" if drive_b_write_protected else ""
        command += ["-drive", f"file={image_b},if=floppy,index=1,format=raw{readonly}"]
    if hard_disk is not None:
        # A virtio disk, not IDE: FreeDOS resets each hard disk as it starts
        # (int 13h AH=00), which SeaBIOS does on IDE by a software reset, and
        # QEMU, behind a loaded host, sometimes leaves the drive's status at
        # 00h after it: SeaBIOS then waits 32 s for DRDY (its log: "Timeout
        # at await_ide"), and the session runs out of time. The BIOS's reset
        # of a virtio disk touches no device.
        command += ["-drive", f"file={hard_disk},if=virtio,format=raw"]
    if instruction_clock:
        command += INSTRUCTION_CLOCK
    if keyboard is not None:
        command += ["-monitor", f"unix:{keyboard.path},server=on,wait=off"]

    def take_screen():
        screen.extend(screen_through_monitor(evidence_monitor, workdir))

    output, elapsed, timed_out, status = run_emulator(command, workdir, timeout, before_kill=take_screen)
    evidence = evidence_text(last_mark(marks), batch, screen, logs.iterdir(), bios_log) if timed_out else None
    files = {name: data for name, data in get_files(image).items() if name not in brought}
    files_b = get_files(image_b) if image_b else {}
    return files, files_b, elapsed, timed_out, status, output, evidence
