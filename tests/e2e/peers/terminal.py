"""The simulated card terminal (kvkterm) as the far end of an emulated PC's
serial port, the command frames CARDREAD sends to it, and a tap on the line
that acts when a given frame passes.

    with Kvkterm("--bad-lrc", "4") as terminal:      # listening already
        result = run(serial=[SERIAL_DUMMY, terminal.serial], ...)
    terminal.received()    # frames from the PC, bytes, in order
    terminal.blocks        # every log entry, with "t" in seconds

kvkterm serves one connection and writes its log when DOSBox hangs up.
"""

import json
import os
import select
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path

from pcs.session import REPO, nullmodem, tcp_listener

HOST_BUILD = REPO / "build" / "host"
KVKTERM = Path(os.environ.get("KVKTERM", HOST_BUILD / "tools" / "kvkterm" / "kvkterm"))
SAMPLE_CARD = REPO / "tools" / "kvkterm" / "sample-card.txt"

# The six command frames, byte for byte as they must cross the line.
RESYNCH = bytes.fromhex("12 C0 00 D2")
REQUEST_ICC = bytes.fromhex("12 00 06 20 12 01 00 01 01 27")
SELECT_FILE = bytes.fromhex("02 40 0B 00 A4 04 00 06 D2 76 00 00 01 01 4B")
READ_BINARY = bytes.fromhex("02 00 05 00 B0 00 00 00 B7")
EJECT_ICC = bytes.fromhex("12 40 05 20 15 01 01 01 63")
RESET_CT = bytes.fromhex("12 00 05 20 11 00 00 00 26")
ALL_FRAMES = [RESYNCH, REQUEST_ICC, SELECT_FILE, READ_BINARY, EJECT_ICC, RESET_CT]

_build_lock = threading.Lock()
_built = False


def ensure_built():
    """Build kvkterm once per process (a no-op when it is up to date)."""
    global _built
    with _build_lock:
        if _built or "KVKTERM" in os.environ:
            return
        if not (HOST_BUILD / "CMakeCache.txt").exists():
            subprocess.run(["cmake", "-S", str(REPO), "-B", str(HOST_BUILD)], check=True, capture_output=True)
        subprocess.run(["cmake", "--build", str(HOST_BUILD), "-j8", "--target", "kvkterm"], check=True, capture_output=True)
        _built = True


class Kvkterm:
    """kvkterm on a free port of 127.0.0.1, with the given fault options."""

    def __init__(self, *options, card=SAMPLE_CARD, connect_timeout=60.0):
        line = self._start(["--card", str(card), "--port", "0", *options], "listening on 127.0.0.1:")
        self.port = int(line.strip().rsplit(":", 1)[1])
        self.serial = nullmodem(self.port)

    def _start(self, arguments, ready):
        """Start kvkterm with the trace and log in a temp directory; returns
        its first line, which must begin with `ready`."""
        ensure_built()
        self._dir = Path(tempfile.mkdtemp(prefix="kvkterm-"))
        self.trace_path = self._dir / "trace.txt"
        self.log_path = self._dir / "log.jsonl"
        self.options = list(arguments)
        self._process = subprocess.Popen(
            [str(KVKTERM), "--trace", str(self.trace_path), "--log", str(self.log_path), *self.options],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
        )
        line = self._process.stdout.readline()
        if not line.startswith(ready):
            self._process.kill()
            raise RuntimeError(f"kvkterm {' '.join(self.options)}: {line!r}{self._process.stdout.read()!r}")
        self.blocks = []
        self.trace = ""
        return line

    def finish(self, timeout=10.0):
        """Wait for kvkterm to end (DOSBox has hung up) and read its log.
        A terminal that never got a connection is stopped and has no log."""
        try:
            self._process.wait(timeout)
        except subprocess.TimeoutExpired:
            self._process.terminate()
            self._process.wait(5)
        self._process.stdout.close()
        if self.log_path.exists():
            for line in self.log_path.read_text().splitlines():
                entry = json.loads(line)
                entry["t"] = entry["t_ns"] / 1e9
                entry["data"] = bytes.fromhex(entry["bytes"])
                self.blocks.append(entry)
        if self.trace_path.exists():
            self.trace = self.trace_path.read_text()
        for path in self._dir.iterdir():
            path.unlink()
        self._dir.rmdir()

    def received(self):
        """What the PC sent, one entry per block (fragments included)."""
        return [b["data"] for b in self.blocks if b["dir"] == "rx"]

    def sent(self):
        return [b for b in self.blocks if b["dir"] == "tx"]

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        self.finish()
        return False


class FrameTap:
    """Sits on the line between the PC and a terminal listening on
    terminal_port: passes every byte both ways unchanged and, the first time
    the bytes from the PC hold `trigger`, calls action() in a thread of its
    own (so the line keeps flowing), e.g. to press a key during a read.

        with Kvkterm() as terminal, FrameTap(terminal.port, SELECT_FILE, act) as tap:
            result = run(serial=[SERIAL_DUMMY, tap.serial], ...)
        tap.triggered, tap.acted, tap.replied   # monotonic times, or None

    replied: when the first bytes from the terminal after the trigger
    passed. Leaving the block joins the threads and re-raises their errors."""

    def __init__(self, terminal_port, trigger, action, accept_timeout=60.0):
        self._listener, self.port = tcp_listener()
        self._listener.settimeout(accept_timeout)
        self.serial = nullmodem(self.port)
        self._terminal_port, self._trigger, self._action = terminal_port, trigger, action
        self.triggered = self.acted = self.replied = None
        self._errors = []
        self._actor = None
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        try:
            pc, _ = self._listener.accept()
            terminal = socket.create_connection(("127.0.0.1", self._terminal_port), timeout=10)
            with pc, terminal:
                for end in (pc, terminal):
                    end.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                self._pass(pc, terminal)
        except Exception as error:  # handed to the test thread in join()
            self._errors.append(error)
        finally:
            self._listener.close()

    def _pass(self, pc, terminal):
        seen = b""
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            ready, _, _ = select.select([pc, terminal], [], [], 1.0)
            for end in ready:
                try:
                    data = end.recv(4096)
                except ConnectionResetError:  # QEMU ends with bytes it has not read: a reset
                    return
                if not data:
                    return
                (terminal if end is pc else pc).sendall(data)
                if end is terminal and self.triggered is not None and self.replied is None:
                    self.replied = time.monotonic()
                if end is pc and self.triggered is None:
                    seen = (seen + data)[-256:]
                    if self._trigger in seen:
                        self.triggered = time.monotonic()
                        self._actor = threading.Thread(target=self._act, daemon=True)
                        self._actor.start()

    def _act(self):
        try:
            self._action()
            self.acted = time.monotonic()
        except Exception as error:
            self._errors.append(error)

    def join(self, timeout=30.0):
        self._thread.join(timeout)
        if self._actor is not None:
            self._actor.join(timeout)
        if self._thread.is_alive():
            raise AssertionError("frame tap still running")
        if self._errors:
            raise self._errors[0]

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is None:
            self.join()
        return False


FRAME_NAMES = {frame: name for frame, name in zip(ALL_FRAMES, ("RESYNCH", "REQUEST_ICC", "SELECT_FILE", "READ_BINARY", "EJECT_ICC", "RESET_CT"))}


def frame_names(frames):
    """Readable form for failure messages: known frames by name, others in hex."""
    return [FRAME_NAMES.get(f, f.hex(" ").upper()) for f in frames]
