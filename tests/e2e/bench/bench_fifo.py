#!/usr/bin/env python3
"""CARDREAD.EXE's read time with stale bytes in a 16550 FIFO that an earlier
program left on (trigger 14), against clean reads of the same session
(test_fifo_left_on's stale_bytes_session), on DOSBox and on QEMU: each read
from the first frame in to the end of the last reply out (kvkterm's log),
its wait steps of 100 ms per exchange (the last exchange's aside), and its
time over the clean reads' mean. Goal: at most 1.05.

    python3 tests/e2e/bench/bench_fifo.py [build/dos]
"""
import os
import statistics
import sys
from pathlib import Path

GOAL = 1.05
PCS = (("DOSBox 0.74", "dosbox"), ("QEMU + FreeDOS", "qemu"))


def main():
    if len(sys.argv) > 1:
        os.environ["DOS_BUILD_DIR"] = str(Path(sys.argv[1]).resolve())
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
    from cases.test_fifo_left_on import stale_bytes_session

    met = True
    for label, pc in PCS:
        s = stale_bytes_session(pc)
        codes = [s.result.runx(f"R{n}").rc for n in range(len(s.waiting))]
        if codes != [1] * len(codes) or len(s.frames) != 6 * len(codes):
            print(f"{label}: reads failed: exit codes {codes}, {len(s.frames)} frames")
            met = False
            continue
        clean = statistics.mean(s.seconds(n) for n, count in enumerate(s.waiting) if count == 0)
        print(f"{label}, FIFO on (trigger 14), reads of one session:")
        for n, count in enumerate(s.waiting):
            ratio = s.seconds(n) / clean
            ok = ratio <= GOAL
            met = met and ok
            what = f"{count:2} bytes waiting" if count else "clean          "
            print(f"  read {n}, {what}: {s.seconds(n):.3f} s, wait steps {' '.join(map(str, s.steps(n)))},"
                  f" {ratio:.3f} x the clean reads' mean {clean:.3f} s (goal <= {GOAL}): {'met' if ok else 'MISSED'}")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
