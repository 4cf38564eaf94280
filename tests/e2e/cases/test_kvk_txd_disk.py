"""CARDREAD.EXE with kvk.txd on a small diskette (a 160 KB FAT12 image made
with mtools) that cannot take the file in full: no room left, a root
directory without a free entry, a read-only kvk.txd. Each such read fails
at READ BINARY (exit code 0, no EJECT ICC or RESET CT) although the card
answered every frame, so that the caller never takes an old, empty or
missing file for this card's. Room for the whole file, or the root
directory's last free entry, is a read (exit code 1).

The image is drive B: and CARDREAD's current directory: DOSBox mounts it
(IMGMOUNT), QEMU has it as its second floppy. Its files are read back with
mtools.

DOSBox 0.74's FAT image driver reports every byte of a write to a full
disk as written and keeps none of them in the file (mtools finds it
empty); its free space is what gives the full disk away. Its create also
truncates a read-only file, so the read-only case is QEMU's only (DOSBox's
own, through the host's file mode, is in test_cardread). With one cluster
(512 bytes) the smallest room a disk can have left, and kvk.txd smaller
than that (at most 443 bytes from the 218 bytes of card data a reply
carries), a disk that takes only part of the file does not occur: a full
disk takes none of it, and the write that takes fewer bytes than it was
given is the first."""

import os
import re
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

from runner.case import BOTH, QEMU, Case, expect_equal
from pcs.qemu import get_files, mtools
from pcs.session import DRIVES, SERIAL_DUMMY, current_pc, run
from peers.terminal import ALL_FRAMES, Kvkterm, frame_names
from cases.test_cardread import EXPECTED, FIRST_FOUR, KEY, OLD_FILE

CLUSTER = 512  # a 160 KB diskette: one sector per cluster
ROOT_ENTRIES = 64
IMAGE = "B.IMG"  # DOSBox: on C:, mounted as B:
assert len(EXPECTED) < CLUSTER


def free_bytes(image):
    listing = subprocess.run(["mdir", "-i", str(image), "::"], check=True, capture_output=True, text=True).stdout
    # "   160 256 bytes free": digits grouped by blanks
    return int(re.search(r"([\d ,.]+) bytes free", listing).group(1).translate(str.maketrans("", "", " ,.")))


def diskette(image, *, free=None, root_files=0, old_file=None):
    """A blank 160 KB diskette; `free` bytes left by a filler file,
    `root_files` empty files in the root, kvk.txd read-only with `old_file`."""
    mtools("mformat", "-C", "-f", "160", "-N", "4B564B31", "-i", str(image), "::")
    with tempfile.TemporaryDirectory(prefix="diskette-") as folder:
        names = []
        if old_file is not None:
            (Path(folder) / "KVK.TXD").write_bytes(old_file)
            names.append("KVK.TXD")
        for n in range(root_files):
            (Path(folder) / f"F{n:02d}").write_bytes(b"")
            names.append(f"F{n:02d}")
        if names:
            mtools("mcopy", "-i", str(image), *[os.path.join(folder, name) for name in names], "::")
        if old_file is not None:
            mtools("mattrib", "-i", str(image), "+r", "::KVK.TXD")
        if free is not None:
            filler = Path(folder) / "FILLER"
            filler.write_bytes(b"f" * (free_bytes(image) - free))
            mtools("mcopy", "-i", str(image), str(filler), "::")
            assert free_bytes(image) == free
    return get_files(image)


@dataclass
class Disk:
    name: str
    rc: int
    frames: list
    kvk_txd: object  # what kvk.txd holds afterwards; None: no kvk.txd
    free: int = None
    root_files: int = 0
    old_file: bytes = None
    pcs: tuple = BOTH


DISKS = [
    Disk("disk_full_read_fails", 0, FIRST_FOUR, b"", free=0),
    Disk("disk_with_room_for_the_file_read", 1, ALL_FRAMES, EXPECTED, free=CLUSTER),
    Disk("root_directory_full_read_fails", 0, FIRST_FOUR, None, root_files=ROOT_ENTRIES),
    Disk("root_directory_one_entry_free_read", 1, ALL_FRAMES, EXPECTED, root_files=ROOT_ENTRIES - 1),
    Disk("read_only_kvk_txd_kept_read_fails", 0, FIRST_FOUR, OLD_FILE, old_file=OLD_FILE, pcs=QEMU),
]


def check_disk(disk):
    with tempfile.TemporaryDirectory(prefix="kvk-disk-") as folder:
        image = Path(folder) / IMAGE
        before = diskette(image, free=disk.free, root_files=disk.root_files, old_file=disk.old_file)
        home = DRIVES[current_pc()].decode()
        started = f"{home}\\RUNX.COM {home}\\R.OUT {home}\\R.ERR {home}\\R.RC {home}\\CARDREAD.EXE {KEY} 2"
        with Kvkterm() as terminal:
            if current_pc() == "qemu":
                result = run(programs=["CARDREAD.EXE"], serial=[SERIAL_DUMMY, terminal.serial], timeout=30,
                             drive_b=image, batch=["B:", started, "A:"])
                after = result.files_b
            else:
                result = run(programs=["CARDREAD.EXE"], serial=[SERIAL_DUMMY, terminal.serial], cycles=3000,
                             timeout=30, data={IMAGE: image.read_bytes()},
                             batch=[f"IMGMOUNT B {IMAGE} -t floppy", "B:", started, "C:"])
                image.write_bytes(result.file(IMAGE))
                after = get_files(image)
    context = f"\n      terminal trace:\n{terminal.trace}"
    r = result.runx("R")
    expect_equal("exit code" + (context if r.rc != disk.rc else ""), r.rc, disk.rc)
    expect_equal("frames received", frame_names(terminal.received()), frame_names(disk.frames))
    expect_equal("console", (r.stdout, r.stderr), (b"", b""))
    expect_equal("kvk.txd", after.get("KVK.TXD"), disk.kvk_txd)
    others = {name: data for name, data in after.items() if name != "KVK.TXD"}
    expect_equal("the diskette's other files", others, {n: d for n, d in before.items() if n != "KVK.TXD"})


CASES = [Case(disk.name, lambda disk=disk: check_disk(disk), disk.pcs) for disk in DISKS]
