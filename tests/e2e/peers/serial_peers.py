"""Far ends of DOSBox nullmodem ports for the cases with other serial traffic
on the PC: a device that keeps sending to the resident SERDRV driver, and a
line to kvkterm that puts bytes in the UART after every read, for the next.

    with SteadySender() as device, Kvkterm() as terminal, \\
            JunkAfterEachRead(terminal, 20) as line:
        result = run(serial=[device.serial, line.serial], ...)
    device.sent    # bytes the device sent before DOSBox hung up

A StartLine on a third port lets the batch start the device at a chosen
moment: `SteadySender(start=line.started, count=N)`.
"""

import select
import socket
import threading
import time

from pcs.session import TcpPeer, nullmodem
from peers.terminal import RESET_CT

BYTE_SECONDS = 0.020  # the steady device's pace: 50 bytes a second
TICK_SECONDS = 65536 / 1193182  # one BIOS tick
BYTES_PER_TICK = TICK_SECONDS / BYTE_SECONDS


class SteadySender(TcpPeer):
    """Sends one byte every `interval` seconds (20 ms unless told) from the
    moment DOSBox connects until it hangs up (or `longest` seconds have
    passed). `options`: the nullmodem port's DOSBox options. With `start`
    (a threading.Event, such as a StartLine's) it begins once that is set;
    with `count` it stops after that many bytes and keeps the line open."""

    def __init__(self, longest=900.0, interval=BYTE_SECONDS, options="transparent:1", start=None,
                 count=None):
        self.sent = 0
        self.finished = None  # monotonic time of the last byte, once `count` are out
        self._longest = longest
        self._interval = interval
        self._start = start
        self._count = count
        super().__init__(self._send)
        self.serial = nullmodem(self.port, options=options)

    def _send(self, connection):
        connection.settimeout(5)
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        started = time.monotonic()
        if self._start is not None and not self._start.wait(self._longest):
            return
        due = time.monotonic()
        try:
            while time.monotonic() - started < self._longest:
                if self.sent == self._count:
                    self.finished = time.monotonic()
                    _until_hung_up(connection, started + self._longest)
                    return
                connection.sendall(b"\x55")
                self.sent += 1
                due += self._interval
                time.sleep(max(0.0, due - time.monotonic()))
        except OSError:
            pass  # DOSBox has hung up: the session is over


class StartLine(TcpPeer):
    """A line whose first byte from the PC sets `started` (a threading.Event):
    a batch line (SERPING) starts a peer on another port at a point of its
    own choosing."""

    def __init__(self):
        self.started = threading.Event()
        super().__init__(self._wait)

    def _wait(self, connection):
        _until_hung_up(connection, time.monotonic() + 300, on_bytes=self.started.set)


def _until_hung_up(connection, deadline, on_bytes=lambda: None):
    """Takes what the PC sends, calling on_bytes() on each arrival, until it
    hangs up or the deadline passes."""
    connection.settimeout(1)
    while time.monotonic() < deadline:
        try:
            if not connection.recv(4096):
                return
            on_bytes()
        except socket.timeout:
            pass
        except OSError:
            return


def junk(count):
    return bytes((0x5A + 37 * n) & 0xFF for n in range(count))


class JunkAfterEachRead(TcpPeer):
    """Relays between DOSBox and a listening kvkterm, and sends `count`
    garbage bytes to the PC `pause` seconds after each RESET CT frame from
    the PC (the last frame of a read), so that they wait in the UART when the
    next read starts. Not as the line opens: the PC has not yet set up the
    UART then. kvkterm sees only what the PC sent."""

    def __init__(self, terminal, count, pause=0.4, longest=300.0):
        self.bursts = 0
        self._terminal_port = terminal.port
        self._junk = junk(count)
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
        pc.sendall(self._junk)
        self.bursts += 1
