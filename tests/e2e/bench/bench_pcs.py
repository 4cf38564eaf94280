#!/usr/bin/env python3
"""CARDREAD.EXE's timing on both PCs side by side: DOSBox (cycles=fixed
3000, its own DOS) and QEMU (SeaBIOS, FreeDOS), each with the mode its BIOS
left channel 0 of the 8254 in (PCSTATE's read-back of the timer status).

- no-reply wait: CARDREAD against a terminal that never answers; the time
  from the first byte of one frame to the first byte of the next, less the
  frame's own time on the line (11 bits per character at 9600 baud) on
  DOSBox, whose UART sends at the line's rate, for the first two frames of
  each session; QEMU's UART hands each byte to its socket at once, so there
  nothing is taken off. Goal 1.5 s +-3 %.
- successful read: the sample card against a prompt terminal, from the
  first byte the terminal receives to the end of its last reply (kvkterm's
  log), the view from the line.
- then QEMU's no-reply wait 50 times (every pair of frames of silent
  sessions), and how many of them are short by more than 1 % (goal: none):
  QEMU raises IRQ0 up to ~6.5 ms late about once in ten wraps, so a tick may
  come after a wait's first sample from a wrap before it.

    python3 tests/e2e/bench/bench_pcs.py [build/dos] [sessions per PC]
"""
import os
import statistics
import sys
import time
from pathlib import Path

GOAL, TOLERANCE = 1.5, 0.03
CHAR = 11 / 9600
PCS = (("DOSBox 0.74", "dosbox"), ("QEMU + FreeDOS", "qemu"))
PACED = {"dosbox"}  # UARTs that send at the line's rate


def line_time(pc, frame):
    return len(frame["data"]) * CHAR if pc in PACED else 0.0


def session(pc, *options):
    from pcs.session import SERIAL_DUMMY, pcstate, run, runx
    from peers.terminal import Kvkterm

    with Kvkterm(*options) as terminal:
        result = run(pc=pc, programs=["CARDREAD.EXE"], serial=[SERIAL_DUMMY, terminal.serial], cycles=3000,
                     batch=[pcstate("S"), runx("R", "CARDREAD.EXE", "KVK-READER-1 2")], timeout=60)
    rx = [b for b in terminal.blocks if b["dir"] == "rx"]
    tx = [b for b in terminal.blocks if b["dir"] == "tx"]
    return result, rx, tx


def silent_waits(pc):
    """One session against a silent terminal: the timer mode it ran in and
    its no-reply waits."""
    result, rx, _ = session(pc, "--silent-from", "1")
    if result.runx("R").rc != 0 or len(rx) < 3:
        raise RuntimeError(f"{pc}: silent terminal: exit code {result.runx('R').rc}, {len(rx)} frames")
    mode = int(result.pcstate("S")["timer0_mode"], 16)
    return mode, [rx[n + 1]["t"] - rx[n]["t"] - line_time(pc, rx[n]) for n in range(len(rx) - 1)]


def measure(pc, sessions):
    from peers.terminal import ALL_FRAMES

    waits, reads, modes = [], [], set()
    for _ in range(sessions):
        mode, session_waits = silent_waits(pc)
        modes.add(mode)
        waits += session_waits[:2]
        time.sleep(0.2)
        result, rx, tx = session(pc)
        if result.runx("R").rc != 1 or [b["data"] for b in rx] != ALL_FRAMES:
            raise RuntimeError(f"{pc}: read failed, exit code {result.runx('R').rc}")
        reads.append(tx[-1]["t"] + len(tx[-1]["data"]) * CHAR - rx[0]["t"])
        time.sleep(0.2)
    return waits, reads, modes


def qemu_waits(count=50, short=0.01):
    waits = []
    while len(waits) < count:
        waits += silent_waits("qemu")[1]
        time.sleep(0.2)
    waits = waits[:count]
    shorts = [w for w in waits if w < GOAL * (1 - short)]
    print(f"QEMU no-reply wait, {count} times: min {min(waits):.3f} s, mean {statistics.mean(waits):.3f} s,"
          f" max {max(waits):.3f} s; short by more than {short:.0%}: {len(shorts)}"
          + (f" ({', '.join(f'{w:.3f}' for w in shorts)})" if shorts else " (goal: none)"))
    return not shorts


def main():
    if len(sys.argv) > 1:
        os.environ["DOS_BUILD_DIR"] = str(Path(sys.argv[1]).resolve())
    sessions = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

    figures = {label: measure(pc, sessions) for label, pc in PCS}
    width = 26
    print(f"{'CARDREAD.EXE, ' + str(sessions) + ' sessions per PC':34}" + "".join(f"{label:>{width}}" for label, _ in PCS))

    def row(name, cell):
        print(f"{name:34}" + "".join(f"{cell(*figures[label]):>{width}}" for label, _ in PCS))

    row("timer mode (8254 channel 0)", lambda w, r, m: "/".join(f"mode {x}" for x in sorted(m)))
    row("no-reply wait, mean", lambda w, r, m: f"{statistics.mean(w):.3f} s ({statistics.mean(w) / GOAL - 1:+.1%})")
    row("no-reply wait, min - max", lambda w, r, m: f"{min(w):.3f} - {max(w):.3f} s")
    row(f"  goal {GOAL} s +-{TOLERANCE:.0%}",
        lambda w, r, m: "met" if all(abs(x - GOAL) <= GOAL * TOLERANCE for x in w) else "MISSED")
    row("successful read, mean", lambda w, r, m: f"{statistics.mean(r):.3f} s")
    row("successful read, min - max", lambda w, r, m: f"{min(r):.3f} - {max(r):.3f} s")
    print("(wait: first byte to first byte, less the frame's line time on DOSBox; read: first byte in to the"
          " end of the last reply out)")
    met = all(all(abs(x - GOAL) <= GOAL * TOLERANCE for x in waits) for waits, _, _ in figures.values())
    never_short = qemu_waits()
    return 0 if met and never_short else 1


if __name__ == "__main__":
    sys.exit(main())
