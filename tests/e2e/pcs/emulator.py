"""What both emulated PCs share: the serial port settings that mean "a
UART with nothing on the line" and "no UART", and running an emulator
process with a time limit."""

import os
import signal
import subprocess
import time

SERIAL_DISABLED = "disabled"
SERIAL_DUMMY = "dummy"


def run_emulator(command, cwd, timeout, env=None):
    """Runs an emulator in a session of its own, killed with all it started
    after `timeout` seconds: (output text, seconds, timed out, exit status)."""
    started = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, env=env, cwd=cwd, start_new_session=True)
    timed_out = False
    try:
        output, _ = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
    elapsed = time.monotonic() - started
    return output.decode("utf-8", "replace"), elapsed, timed_out, process.returncode
