#!/usr/bin/env python3
"""Length of Exchange's no-reply wait under each setting of the 8254's
channel 0 of the timer table (mode 2 and 3 x reloads 65536, 59659, 32768,
1193 x the BIOS tick kept by a resident program or counting every IRQ0),
on DOSBox at cycles=max and 3000 and on QEMU: SERTEST T's exchange with a
silent peer timed inside the PC by the RTC (1/1024 s), and the shortest
of three exchanges with a terminal that answers at once (one wait step
each), its sessions side by side (the PC's time owes nothing to the host's
load: DOSBox's follows its cycles, QEMU's its instructions there). Then, in DOSBox and one
session at a time, the no-reply waits as a silent peer sees them under the
BIOS's settings: SERTEST sends the RESYNCH request 3 times to a silent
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
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

GOAL, TOLERANCE = 1.5, 0.03
SPEEDS = (("max", "max"), ("fixed 3000", 3000))
TICK = 65536 / 1193182


def main():
    if len(sys.argv) > 1:
        os.environ["DOS_BUILD_DIR"] = str(Path(sys.argv[1]).resolve())
    sessions = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
    from pcs.session import on_pc, run, runx
    from cases.test_timer import (FRAME_SECONDS, HOOK_ORDERS, SETTINGS, SLOW_HOOK, SLOW_TICK, TABLE_PCS,
                                  TABLE_RELOADS, TABLE_TICKS, no_reply_sessions, table_session, waitms_ticks)

    print(f"the timer table, {sessions} sessions per row: the no-reply exchange by the RTC (goal 1500 ms -0/+3 %,"
          " RESYNCH's 4.6 ms on the line included), the shortest answered exchange by the RTC (a wait step, goal 100 ms)")
    rows = [(mode, reload, count, tick_name, tick, pc_name, pcs[0], cycles)
            for reload, count in TABLE_RELOADS for mode in (2, 3) for tick_name, tick in TABLE_TICKS
            for pc_name, pcs, cycles in TABLE_PCS]

    def measure(row):
        mode, _, count, _, tick, _, pc, cycles = row
        with on_pc(pc):
            _, _, no_reply, steps = table_session(mode, count, tick, cycles)
        return no_reply, min(steps)

    with ThreadPoolExecutor(max(1, (os.cpu_count() or 2) - 1)) as pool:
        figures = list(pool.map(measure, [row for row in rows for _ in range(sessions)]))
    good = True
    for n, row in enumerate(rows):
        mode, reload, _, tick_name, _, pc_name, _, _ = row
        got = figures[n * sessions:(n + 1) * sessions]
        waits, steps = [w for w, _ in got], [s for _, s in got]
        ok = all(1500 <= w <= 1550 for w in waits) and min(steps) >= 100
        good = good and ok
        print(f"  mode {mode} count {reload:>5} {tick_name:15} {pc_name:11}  no-reply {min(waits):7.1f}"
              f" to {max(waits):7.1f} ms  shortest step {min(steps):5.1f} ms  {'met' if ok else 'MISSED'}")

    print(f"no-reply wait of Exchange (goal {GOAL:.3f} s +-{TOLERANCE:.0%}), "
          f"frame time {FRAME_SECONDS * 1000:.1f} ms taken off, first byte to first byte")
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
