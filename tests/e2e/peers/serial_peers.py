"""Far ends of DOSBox nullmodem ports for the cases with other serial traffic
on the PC: a device that keeps sending to the resident SERDRV driver, and a
line to kvkterm that puts bytes in the UART after every read, for the next.

    with SteadySender() as device, Kvkterm() as terminal, \\
            JunkAfterEachRead(terminal, 20) as line:
        result = run(serial=[device.serial, line.serial], ...)
    device.sent    # bytes the device sent before DOSBox hung up
    device.largest_lag

`DtrLine(terminal)` hands kvkterm the line only once the PC raises DTR, so
that `--junk-on-connect` reaches the UART after the line opened.

`SteadySender(start_line=True, count=N)` has a second port for the batch to
start the device on at a chosen moment (SERPING), which tells the batch
when the last byte is out (SERDONE).
"""

import json
import select
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

from pcs.session import TcpPeer, nullmodem
from peers.terminal import RESET_CT

DEVICE = Path(__file__).resolve().parent / "steady_device.py"
BYTE_SECONDS = 0.020  # the steady device's pace: 50 bytes a second
TICK_SECONDS = 65536 / 1193182  # one BIOS tick
BYTES_PER_TICK = TICK_SECONDS / BYTE_SECONDS


class SteadySender:
    """A device sending one byte every `interval` seconds (20 ms unless
    told), from the moment DOSBox connects until it hangs up (or `longest`
    seconds have passed): steady_device.py, a process of its own that paces
    by absolute deadlines. `options`: the nullmodem port's DOSBox options.
    With `start_line` it has a second port, `line_serial`: the PC's first
    byte there starts it, and once `count` bytes are out it sends one byte
    there (SERDONE.COM waits for it). After the block: `sent`, `largest_lag`
    (seconds the latest byte was behind its deadline), `started`, `done`,
    `connected`."""

    def __init__(self, longest=900.0, interval=BYTE_SECONDS, options="transparent:1", start_line=False,
                 count=None):
        command = [sys.executable, str(DEVICE), "--interval", repr(interval), "--longest", repr(longest)]
        if count is not None:
            command += ["--count", str(count)]
        if start_line:
            command.append("--start-line")
        self._process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self._process.stdout.readline()
        if not line.startswith("listening on "):
            self._process.kill()
            raise RuntimeError(f"steady_device.py: {line!r}{self._process.stdout.read()!r}")
        ports = [int(port) for port in line.split()[2:]]
        self.port = ports[0]
        self.serial = nullmodem(self.port, options=options)
        self.line_port = ports[1] if start_line else None
        self.line_serial = nullmodem(self.line_port) if start_line else None
        self.pid = self._process.pid
        self.sent, self.largest_lag, self.started, self.done, self.connected = 0, 0.0, False, False, False

    def finish(self, timeout=10.0):
        """Wait for the device to end (DOSBox has hung up; one that never
        connected is stopped) and read its report."""
        try:
            output, _ = self._process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self._process.terminate()
            try:
                output, _ = self._process.communicate(timeout=5)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.communicate()
                raise AssertionError("the steady device did not end after the session") from None
        report = json.loads(output.strip().splitlines()[-1])
        self.sent, self.largest_lag = report["sent"], report["largest_lag"]
        self.started, self.done, self.connected = report["started"], report["done"], report["connected"]

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is None:
            self.finish()
        else:
            self._process.kill()
            self._process.communicate()
        return False


def junk(count):
    return bytes((0x5A + 37 * n) & 0xFF for n in range(count))


class JunkAfterEachRead(TcpPeer):
    """Relays between DOSBox and a listening kvkterm, and sends `count`
    garbage bytes to the PC `pause` seconds after each RESET CT frame from
    the PC (the last frame of a read), so that they wait in the UART when the
    next read starts. Not as the line opens: the PC has not yet set up the
    UART then. kvkterm sees only what the PC sent. `count` may be a list:
    its n-th figure after the n-th read, none after its end (a 0 sends
    nothing and is no burst). `late`: bursts that were still due when the
    PC sent again (the next read had begun: the pause, by the host's clock,
    outlasted the batch's, by the PC's)."""

    def __init__(self, terminal, count, pause=0.4, longest=300.0):
        self.bursts = 0
        self.late = 0
        self._terminal_port = terminal.port
        self._counts = list(count) if isinstance(count, (list, tuple)) else None
        self._junk = junk(count) if self._counts is None else b""
        self._reads = 0
        self._pause = pause
        self._longest = longest
        super().__init__(self._relay)

    def _relay(self, pc):
        started = time.monotonic()
        with socket.create_connection(("127.0.0.1", self._terminal_port), timeout=10) as terminal:
            for end in (pc, terminal):
                end.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            recent, due = b"", []
            try:
                while time.monotonic() - started < self._longest:
                    wait = max(0.0, due[0] - time.monotonic()) if due else 1.0
                    ready, _, _ = select.select([pc, terminal], [], [], wait)
                    if pc in ready:
                        data = pc.recv(4096)
                        if not data:
                            return
                        self.late += len(due)
                        terminal.sendall(data)
                        recent = (recent + data)[-len(RESET_CT):]
                        if recent == RESET_CT:
                            due.append(time.monotonic() + self._pause)
                            recent = b""
                    if terminal in ready:
                        data = terminal.recv(4096)
                        if not data:
                            return
                        pc.sendall(data)
                    if due and time.monotonic() >= due[0]:
                        due.pop(0)
                        self._burst(pc)
            except ConnectionResetError:
                pass  # QEMU resets the connection as it ends

    def _burst(self, pc):
        data = self._junk
        if self._counts is not None:
            data = junk(self._counts[self._reads]) if self._reads < len(self._counts) else b""
        self._reads += 1
        if data:
            pc.sendall(data)
            self.bursts += 1


ESCAPE = 0xFF  # DOSBox's nullmodem without transparent:1: 0xFF 0xFF is a data 0xFF, 0xFF x the PC's lines
LINE_DTR = 0x02


class DtrLine(TcpPeer):
    """Relays between DOSBox and a listening kvkterm, connecting to kvkterm
    only when the PC first raises DTR, as a terminal that powers its line
    interface on DTR: a kvkterm with --junk-on-connect then sends its junk
    right after the line opened, ahead of its first reply whatever the
    session's start-up took. DOSBox's own usedtr:1 cannot serve: in client
    mode it looks at DTR every 50 ms and drops what the PC sends before it
    connects (the first frame). The port runs without transparent:1, so
    that DOSBox reports each change of DTR and RTS in the byte stream; the
    relay takes those out and doubles a data byte 0xFF towards the PC.
    DOSBox only. After the block: `dtr_rises`, `lost` (data bytes the PC
    sent before DTR rose: none reach kvkterm)."""

    def __init__(self, terminal, longest=300.0):
        self.dtr_rises, self.lost = 0, 0
        self._terminal_port = terminal.port
        self._longest = longest
        super().__init__(self._relay)
        self.serial = nullmodem(self.port, options="")

    def _relay(self, pc):
        pc.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        started = time.monotonic()
        terminal, escaped, dtr = None, False, False
        try:
            while time.monotonic() - started < self._longest:
                ready, _, _ = select.select([pc] + ([terminal] if terminal else []), [], [], 1.0)
                if pc in ready:
                    data = pc.recv(4096)
                    if not data:
                        return
                    out = bytearray()
                    for byte in data:
                        if escaped:
                            escaped = False
                            if byte != ESCAPE:
                                if byte & LINE_DTR and not dtr:
                                    self.dtr_rises += 1
                                    if terminal is None:
                                        terminal = self._connect(pc, out)
                                dtr = bool(byte & LINE_DTR)
                                continue
                        elif byte == ESCAPE:
                            escaped = True
                            continue
                        out.append(byte)
                    self._to_terminal(terminal, out)
                if terminal in ready:
                    data = terminal.recv(4096)
                    if not data:
                        return
                    pc.sendall(data.replace(bytes([ESCAPE]), bytes([ESCAPE, ESCAPE])))
        except ConnectionResetError:
            pass
        finally:
            if terminal is not None:
                terminal.close()

    def _connect(self, pc, before):
        # What came ahead of DTR in this chunk never reaches the terminal.
        self.lost += len(before)
        before.clear()
        terminal = socket.create_connection(("127.0.0.1", self._terminal_port), timeout=10)
        terminal.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return terminal

    def _to_terminal(self, terminal, data):
        if terminal is None:
            self.lost += len(data)
        elif data:
            terminal.sendall(data)
