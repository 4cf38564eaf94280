#!/usr/bin/env python3
"""Length of Exchange's no-reply wait in DOSBox, at cycles=max and at
cycles=fixed 3000: SERTEST sends the RESYNCH request 3 times to a silent
peer, which notes when the first byte of each frame arrives. The interval
between two frames less the frame's own time on the line (4 characters of
11 bits at 9600 baud) is the wait. DOSBox batches outgoing bytes for up to
~12 ms (txdelay), so first byte to first byte is the steadiest mark.

    python3 tests/dosbox/bench_wait.py [build/dos] [sessions per speed]
"""
import os
import statistics
import sys
import time
from pathlib import Path

GOAL, TOLERANCE = 1.5, 0.03
FRAME_SECONDS = 4 * 11 / 9600
SPEEDS = (("max", "max"), ("fixed 3000", 3000))


def measure(cycles):
    from dosbox_runner import SERIAL_DUMMY, TcpPeer, run, runx
    from test_serial import receive_frames

    got = {}

    def silent(connection):
        connection.settimeout(30)
        got["frames"], _ = receive_frames(connection, 3)

    with TcpPeer(silent) as peer:
        result = run(programs=["SERTEST.EXE"], serial=[SERIAL_DUMMY, peer.serial], cycles=cycles,
                     batch=[runx("R", "SERTEST.EXE", "2 3")])
    times = [t for t, _ in got.get("frames", [])]
    if len(times) != 3 or result.runx("R").rc != 1:
        raise RuntimeError(f"session at cycles={cycles}: {len(times)} frames, exit code {result.runx('R').rc}")
    return [b - a - FRAME_SECONDS for a, b in zip(times, times[1:])]


def main():
    if len(sys.argv) > 1:
        os.environ["DOS_BUILD_DIR"] = str(Path(sys.argv[1]).resolve())
    sessions = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    print(f"no-reply wait of Exchange (goal {GOAL:.3f} s +-{TOLERANCE:.0%}), "
          f"frame time {FRAME_SECONDS * 1000:.1f} ms taken off, first byte to first byte")
    good = True
    for label, cycles in SPEEDS:
        waits = []
        for _ in range(sessions):  # one at a time: cycles=max follows the host's load
            waits += measure(cycles)
            time.sleep(0.2)
        mean, low, high = statistics.mean(waits), min(waits), max(waits)
        ok = all(abs(w - GOAL) <= GOAL * TOLERANCE for w in waits)
        good = good and ok
        print(f"  cycles={label:10}  n={len(waits):2}  mean {mean:.3f} s  min {low:.3f} s  max {high:.3f} s"
              f"  ({(mean - GOAL) / GOAL:+.1%})  {'met' if ok else 'MISSED'}")
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
