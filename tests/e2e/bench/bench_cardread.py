#!/usr/bin/env python3
"""CARDREAD.EXE's figures in DOSBox: size on disk, the memory DOS gives it
(MEMSIZE), and the time of a successful read of the sample card against
kvkterm, from the first byte the terminal receives to the end of the last
reply it sends (kvkterm's log), next to the floor of the exchange rules:
six exchanges of whole 100 ms wait steps (three for the 224-byte READ
BINARY reply, which alone takes 257 ms at 9600 baud) plus the six frames'
time on the line at 11 bits per character. The read is timed under each
setting of the 8254's channel 0 (SETPIT.COM: the BIOS's mode 3, mode 2,
1 kHz from a resident program that keeps the BIOS tick).

    python3 tests/e2e/bench/bench_cardread.py [build/dos] [sessions per speed]
"""
import itertools
import os
import statistics
import sys
import time
from pathlib import Path

CHAR = 11 / 9600
STEPS = (1, 1, 1, 3, 1, 1)  # wait steps of 100 ms per exchange
GOAL = 0.05


def main():
    if len(sys.argv) > 1:
        os.environ["DOS_BUILD_DIR"] = str(Path(sys.argv[1]).resolve())
    sessions = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
    from pcs.session import BUILD_DOS, memsize, run
    from peers.terminal import ALL_FRAMES
    from cases.test_timer import SETTINGS, read_session

    exe = BUILD_DOS / "CARDREAD.EXE"
    result = run(programs=["CARDREAD.EXE", "MEMSIZE.COM"], batch=[memsize("CARDREAD.EXE", "CR")])
    mem = result.memsize("CR")
    print(f"CARDREAD.EXE: {exe.stat().st_size} bytes on disk; DOS gives it {mem['program_paragraphs']} paragraphs"
          f" ({mem['program_paragraphs'] * 16} bytes, PSP included) and {mem['environment_paragraphs'] * 16}"
          f" bytes of environment")

    frames_time = sum(len(f) for f in ALL_FRAMES) * CHAR
    floor = sum(STEPS) * 0.1 + frames_time
    print(f"successful read, first frame in to last reply out (floor {floor:.3f} s ="
          f" {sum(STEPS)} x 100 ms + frames {frames_time * 1000:.1f} ms; goal within {GOAL:.0%}):")
    good = True
    for (name, arguments, _, _), (label, cycles) in itertools.product(SETTINGS, (("fixed 3000", 3000), ("max", "max"))):
        label = f"{name:6}  cycles={label}"
        spans, gaps = [], []
        for _ in range(sessions):
            result, terminal = read_session([f"SETPIT.COM {arguments}"], cycles)
            rx = [b for b in terminal.blocks if b["dir"] == "rx"]
            tx = [b for b in terminal.blocks if b["dir"] == "tx"]
            if result.runx("R").rc != 1 or [b["data"] for b in rx] != ALL_FRAMES:
                print(f"  {label}: read failed (exit code {result.runx('R').rc})")
                return 1
            spans.append(tx[-1]["t"] + len(tx[-1]["data"]) * CHAR - rx[0]["t"])
            gaps.append([b["t"] - a["t"] for a, b in zip(rx, rx[1:])])
            time.sleep(0.2)
        mean = statistics.mean(spans)
        # The sixth exchange's wait step ends 100 ms after RESET CT left the
        # PC, out of the terminal's sight: the rest of it, after the reply
        # (kvkterm's 5 ms delay and 6 characters), completes the read.
        rest = 0.1 - (tx[-1]["t"] - rx[-1]["t"]) - len(tx[-1]["data"]) * CHAR
        span_floor = floor - 0.1 + (tx[-1]["t"] - rx[-1]["t"]) + len(tx[-1]["data"]) * CHAR
        whole = mean + rest
        ok = abs(whole - floor) <= floor * GOAL
        good = good and ok
        print(f"  {label:24}  n={len(spans)}  span mean {mean:.3f} s  min {min(spans):.3f} s"
              f"  max {max(spans):.3f} s  (its own floor {span_floor:.3f} s, {(mean - span_floor) / span_floor:+.1%})")
        print(f"    whole read = span + rest of the last wait step {rest * 1000:.0f} ms = {whole:.3f} s,"
              f" {(whole - floor) / floor:+.1%} of the floor: {'met' if ok else 'MISSED'}")
        per = [statistics.mean(g[k] for g in gaps) for k in range(5)]
        rules = [len(ALL_FRAMES[k]) * CHAR + STEPS[k] * 0.1 for k in range(5)]
        print("    frame to next frame, mean (rule):  "
              + "  ".join(f"{p * 1000:.0f} ({r * 1000:.0f})" for p, r in zip(per, rules)) + " ms")
    print("  DOSBox holds outgoing bytes back for up to ~12 ms (txdelay), the first frame the longest.")
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
