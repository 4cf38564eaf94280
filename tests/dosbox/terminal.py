"""The simulated card terminal (kvkterm) as the far end of a DOSBox
nullmodem port, and the command frames CARDREAD sends to it.

    with Kvkterm("--bad-lrc", "4") as terminal:      # listening already
        result = run(serial=[SERIAL_DUMMY, terminal.serial], ...)
    terminal.received()    # frames from the PC, bytes, in order
    terminal.blocks        # every log entry, with "t" in seconds

kvkterm serves one connection and writes its log when DOSBox hangs up.
"""

import json
import os
import subprocess
import tempfile
import threading
from pathlib import Path

from dosbox_runner import REPO, nullmodem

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
        ensure_built()
        self._dir = Path(tempfile.mkdtemp(prefix="kvkterm-"))
        self.trace_path = self._dir / "trace.txt"
        self.log_path = self._dir / "log.jsonl"
        self.options = list(options)
        self._process = subprocess.Popen(
            [str(KVKTERM), "--card", str(card), "--port", "0", "--trace", str(self.trace_path),
             "--log", str(self.log_path), *self.options],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
        )
        line = self._process.stdout.readline()
        if not line.startswith("listening on 127.0.0.1:"):
            self._process.kill()
            raise RuntimeError(f"kvkterm {' '.join(self.options)}: {line!r}{self._process.stdout.read()!r}")
        self.port = int(line.strip().rsplit(":", 1)[1])
        self.serial = nullmodem(self.port)
        self.blocks = []
        self.trace = ""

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


FRAME_NAMES = {frame: name for frame, name in zip(ALL_FRAMES, ("RESYNCH", "REQUEST_ICC", "SELECT_FILE", "READ_BINARY", "EJECT_ICC", "RESET_CT"))}


def frame_names(frames):
    """Readable form for failure messages: known frames by name, others in hex."""
    return [FRAME_NAMES.get(f, f.hex(" ").upper()) for f in frames]
