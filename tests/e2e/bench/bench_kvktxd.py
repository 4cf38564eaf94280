#!/usr/bin/env python3
"""What the kvk.txd step costs CARDREAD.EXE: the time from the wait step
that finds READ BINARY's reply complete to the EJECT ICC frame, which is
the write of kvk.txd with its checks (the create, 16 writes, the drive's
room, the close). Taken from kvkterm's log: READ BINARY's frame ends, the
reply's last byte comes, the wait step after it (steps are due every
100 ms from the frame's end) finds it, and the EJECT ICC frame's first
byte shows when the step was over. Goal: within one wait step (100 ms).

Five reads in one session on each of: DOSBox with kvk.txd on its C: (a
host folder) and on a mounted 160 KB diskette image; QEMU with FreeDOS on
its boot diskette A: and on a hard disk C: of 516 MB (FAT16, 8 KB
clusters, 63000 of them: DOS's free space scans the FAT).

    python3 tests/e2e/bench/bench_kvktxd.py [build/dos]
"""
import math
import os
import statistics
import sys
import tempfile
from pathlib import Path

GOAL = 0.100
STEP = 0.100
CHARACTER = 11 / 9600
READS = 5


def step_costs(terminal):
    """Per read: seconds from the wait step that found READ BINARY's reply to
    the EJECT ICC frame."""
    from peers.terminal import EJECT_ICC, READ_BINARY
    blocks = terminal.blocks
    costs = []
    for i, b in enumerate(blocks):
        if b["dir"] != "rx" or b["data"] != READ_BINARY:
            continue
        frame_end = b["t"] + len(READ_BINARY) * CHARACTER
        replies = [r for r in blocks[i + 1:] if r["dir"] == "tx"]
        eject = next((r for r in blocks[i + 1:] if r["dir"] == "rx" and r["data"] == EJECT_ICC), None)
        if not replies or eject is None:
            continue
        reply_end = replies[0]["t"] + len(replies[0]["data"]) * CHARACTER
        steps = max(1, math.ceil((reply_end - frame_end) / STEP - 0.02))
        costs.append(eject["t"] - frame_end - steps * STEP)
    return costs


def session(pc, where):
    from cases.test_cardread import KEY
    from pcs.hard_disk import make_hard_disk
    from pcs.session import DRIVES, SERIAL_DUMMY, run
    from peers.terminal import Kvkterm
    home = DRIVES[pc].decode()
    reads = [f"{home}\\RUNX.COM {home}\\R{n}.OUT {home}\\R{n}.ERR {home}\\R{n}.RC {home}\\CARDREAD.EXE {KEY} 2"
             for n in range(READS)]
    with tempfile.TemporaryDirectory(prefix="bench-kvktxd-") as folder, Kvkterm(connect_timeout=60) as terminal:
        options = dict(pc=pc, programs=["CARDREAD.EXE"], serial=[SERIAL_DUMMY, terminal.serial], timeout=120)
        if where == "diskette" and pc == "dosbox":
            from pcs.qemu import mtools
            image = Path(folder) / "B.IMG"
            mtools("mformat", "-C", "-f", "160", "-i", str(image), "::")
            result = run(data={"B.IMG": image.read_bytes()}, batch=["IMGMOUNT B B.IMG -t floppy", "B:", *reads, "C:"],
                         **options)
        elif where == "hard disk":
            disk = Path(folder) / "C.IMG"
            make_hard_disk(disk, cylinders=1000)
            result = run(hard_disk=disk, batch=["C:", *reads, home], **options)
        else:
            result = run(batch=reads, **options)
    codes = [result.runx(f"R{n}").rc for n in range(READS)]
    return codes, step_costs(terminal)


SETUPS = (("DOSBox 0.74", "dosbox", "host folder C:"), ("DOSBox 0.74", "dosbox", "diskette"),
          ("QEMU + FreeDOS", "qemu", "diskette"), ("QEMU + FreeDOS", "qemu", "hard disk"))
if os.environ.get("BENCH_KVKTXD_ONLY"):
    SETUPS = tuple(s for s in SETUPS if os.environ["BENCH_KVKTXD_ONLY"] in f"{s[1]} {s[2]}")


def main():
    if len(sys.argv) > 1:
        os.environ["DOS_BUILD_DIR"] = str(Path(sys.argv[1]).resolve())
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
    met = True
    for label, pc, where in SETUPS:
        codes, costs = session(pc, where)
        if codes != [1] * READS or len(costs) != READS:
            print(f"{label}, kvk.txd on {where}: reads failed: exit codes {codes}, {len(costs)} measured")
            met = False
            continue
        ok = max(costs) <= GOAL
        met = met and ok
        print(f"{label}, kvk.txd on {where}: {min(costs) * 1000:.0f}-{max(costs) * 1000:.0f} ms"
              f" (mean {statistics.mean(costs) * 1000:.0f}) from the step that found READ BINARY's reply"
              f" to EJECT ICC (goal <= {GOAL * 1000:.0f}): {'met' if ok else 'MISSED'}")
        print(f"  per read: {' '.join(f'{c * 1000:.0f}' for c in costs)} ms")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
