"""What both emulated PCs share: the serial port settings that mean "a
UART with nothing on the line" and "no UART", running an emulator
process with a time limit, and the marks of the batch lines, which tell
the line a session that timed out had reached."""

import os
import re
import signal
import subprocess
import time

from runner import trail as trails

SERIAL_DISABLED = "disabled"
SERIAL_DUMMY = "dummy"


def run_emulator(command, cwd, timeout, env=None, before_kill=None):
    """Runs an emulator in a session of its own, killed with all it started
    after `timeout` seconds (before_kill() first, to take what shows where
    it stood): (output text, seconds, timed out, exit status). The case's
    trail holds the process while it runs, for the runner to kill."""
    started = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, env=env, cwd=cwd, start_new_session=True)
    trail = trails.current()
    if trail is not None:
        trail.started_process(process)
    timed_out = False
    try:
        output, _ = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
        if before_kill is not None:
            before_kill()
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
    finally:
        if trail is not None:
            trail.ended_process(process)
    elapsed = time.monotonic() - started
    return output.decode("utf-8", "replace"), elapsed, timed_out, process.returncode


def marked(lines, mark):
    """The batch lines, each after mark(n, count) (n from 1), but for a line
    that tests ERRORLEVEL: the mark, a program, would set it."""
    out = []
    for number, line in enumerate(lines, 1):
        if not re.match(r"\s*if\s+(not\s+)?errorlevel\b", line, re.IGNORECASE):
            out.append(mark(number, len(lines)))
        out.append(line)
    return out


def last_mark(path):
    """The batch line the PC reached, from a file of marks ("n count" each):
    (n, count), or None before the first."""
    try:
        marks = path.read_bytes().decode("ascii", "replace").split()
    except OSError:
        return None
    if len(marks) < 2 or not marks[-2].isdigit():
        return None
    return int(marks[-2]), marks[-1]


def batch_line_reached(reached, lines):
    """The text of the batch line reached (last_mark's): number, count and line."""
    if reached is None:
        return "no batch line reached"
    number, count = reached
    text = f": {lines[number - 1]}" if 0 < number <= len(lines) else ""
    return f"batch line {number} of {count} reached{text}"
