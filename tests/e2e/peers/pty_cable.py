"""Pseudo-terminals in place of a null-modem cable between two serial
devices: two pty pairs whose masters a thread joins, so that whatever one
slave path (/dev/pts/N) sends, the other receives, byte for byte.

    with PtyCable() as cable:
        cable.end_a, cable.end_b       # "/dev/pts/3", "/dev/pts/4"
        dosbox_realport(cable.end_a)   # "pts/3": DOSBox opens /dev/ + realport

The cable holds each slave open itself, so that a master never reads as
hung up while nothing else has its end open."""

import os
import select
import threading
import tty


def dosbox_realport(path):
    """DOSBox's directserial opens "/dev/" + realport."""
    prefix = "/dev/"
    if not path.startswith(prefix):
        raise ValueError(path)
    return path[len(prefix):]


class PtyCable:
    def __init__(self):
        self._pairs = [os.openpty() for _ in range(2)]
        for _, slave in self._pairs:
            tty.setraw(slave)
        self.end_a, self.end_b = (os.ttyname(slave) for _, slave in self._pairs)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._carry, daemon=True)
        self._thread.start()

    def _carry(self):
        masters = [master for master, _ in self._pairs]
        while not self._stop.is_set():
            readable, _, _ = select.select(masters, [], [], 0.02)
            for master in readable:
                try:
                    data = os.read(master, 512)
                except OSError:
                    continue
                other = masters[1 - masters.index(master)]
                while data:
                    data = data[os.write(other, data):]

    def close(self):
        self._stop.set()
        self._thread.join(5)
        for pair in self._pairs:
            for fd in pair:
                os.close(fd)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        self.close()
        return False
