#!/usr/bin/env python3
"""Length of Exchange's no-reply wait in DOSBox, under each setting of the
8254's channel 0 (SETPIT.COM: the BIOS's mode 3, mode 2, 1 kHz from a
resident program that keeps the BIOS tick), at cycles=max and at
cycles=fixed 3000: SERTEST sends the RESYNCH request 3 times to a silent
peer, which notes when the first byte of each frame arrives. The interval
between two frames less the frame's own time on the line (4 characters of
11 bits at 9600 baud) is the wait. DOSBox batches outgoing bytes for up to
~12 ms (txdelay), so first byte to first byte is the steadiest mark.
Then the same behind a slow timer hook that behaves (SLOWHOOK.COM: 20 ms
with interrupts enabled on every tick, after the BIOS's handler or before
it), and the millisecond wait behind a slow timer interrupt (SLOWTICK.COM,
37.8 ms per tick, mode 3), in the BIOS's ticks (WAITMS).

    python3 tests/e2e/bench/bench_wait.py [build/dos] [sessions per setting and speed]
"""
import os
import statistics
import sys
import time
from pathlib import Path

GOAL, TOLERANCE = 1.5, 0.03
SPEEDS = (("max", "max"), ("fixed 3000", 3000))
TICK = 65536 / 1193182


def main():
    if len(sys.argv) > 1:
        os.environ["DOS_BUILD_DIR"] = str(Path(sys.argv[1]).resolve())
    sessions = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
    from pcs.session import run, runx
    from cases.test_timer import (FRAME_SECONDS, HOOK_ORDERS, SETTINGS, SLOW_HOOK, SLOW_TICK, no_reply_sessions,
                                  waitms_ticks)

    print(f"no-reply wait of Exchange (goal {GOAL:.3f} s +-{TOLERANCE:.0%}), "
          f"frame time {FRAME_SECONDS * 1000:.1f} ms taken off, first byte to first byte")
    good = True
    setups = [(name, f"SETPIT.COM {arguments}") for name, arguments, _, _ in SETTINGS]
    setups += [(f"hook {where.split('_')[0]}", f"SLOWHOOK.COM {order} {SLOW_HOOK}") for where, order in HOOK_ORDERS]
    for name, setup in setups:
        for label, cycles in SPEEDS:
            waits = []
            for _ in range(sessions):  # one at a time: cycles=max follows the host's load
                waits += no_reply_sessions([setup], cycles=cycles)[0]
                time.sleep(0.2)
            mean, low, high = statistics.mean(waits), min(waits), max(waits)
            ok = all(abs(w - GOAL) <= GOAL * TOLERANCE for w in waits)
            good = good and ok
            print(f"  {name:12}  cycles={label:10}  n={len(waits):2}  mean {mean:.3f} s  min {low:.3f} s"
                  f"  max {high:.3f} s  ({(mean - GOAL) / GOAL:+.1%})  {'met' if ok else 'MISSED'}")
    result = run(programs=["WAITMS.EXE", "SETPIT.COM", "SLOWTICK.COM"], cycles=20000, timeout=60,
                 batch=["SETPIT.COM 3 0", f"SLOWTICK.COM {SLOW_TICK}", runx("A", "WAITMS.EXE", "1 1500"),
                        runx("B", "WAITMS.EXE", "15 100")])
    print("behind a slow timer interrupt (37.8 ms per tick, mode 3, cycles=fixed 20000), in BIOS ticks"
          " (55 ms steps, from a tick edge):")
    for run_name, what in (("A", "1 x 1500 ms"), ("B", "15 x 100 ms")):
        ticks = waitms_ticks(result.runx(run_name))
        print(f"  {what}: {ticks} ticks = {ticks * TICK:.3f} s to {(ticks + 1) * TICK:.3f} s")
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
