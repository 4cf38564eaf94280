"""What a case has done so far, for the runner to show when the case fails
or runs over its time limit: each session it started and how it ended,
with the evidence of a session that timed out (pcs/session.py notes
them), and the emulator processes still running, which the runner kills
when it gives up on the case.

The runner begins a trail in the thread that runs the case; sessions run
from other threads of the case are not noted."""

import os
import signal
import threading
import time

_local = threading.local()


class Trail:
    def __init__(self):
        self.started = time.monotonic()
        self.lines = []
        self.evidence = []  # text of each session that timed out
        self.sessions = 0
        self._processes = set()
        self._lock = threading.Lock()

    def note(self, text):
        with self._lock:
            self.lines.append(f"{time.monotonic() - self.started:6.1f} s  {text}")

    def count_session(self):
        """The number of a session the case starts: 1, 2, ..."""
        with self._lock:
            self.sessions += 1
            return self.sessions

    def add_evidence(self, text):
        with self._lock:
            self.evidence.append(text)

    def started_process(self, process):
        with self._lock:
            self._processes.add(process)

    def ended_process(self, process):
        with self._lock:
            self._processes.discard(process)

    def kill_processes(self):
        """Kill what the case's sessions still run (each in a process group
        of its own), so that a case waiting on them can end."""
        with self._lock:
            processes = list(self._processes)
        for process in processes:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def text(self):
        with self._lock:
            return "\n".join(["what the case did:", *self.lines, *self.evidence])


def enter(trail):
    """Make trail the calling thread's; returns the one it replaces."""
    previous = current()
    _local.trail = trail
    return previous


def current():
    """The calling thread's trail, or None outside a case run by the runner."""
    return getattr(_local, "trail", None)
