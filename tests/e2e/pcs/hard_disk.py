"""A hard disk image for an emulated PC's drive C: a master boot record
with one primary FAT partition, formatted by mtools. DOS takes the first
primary partition of the first disk as C:.

    make_hard_disk(path)                     # empty, about 8 MB, FAT12
    make_hard_disk(path, cylinders=1000)     # about 516 MB, FAT16 (a sparse file)
"""

import struct
import subprocess

HEADS, SECTORS, CYLINDERS = 16, 63, 16  # 16 x 63 x 16 sectors of 512 bytes
FIRST_SECTOR = SECTORS  # the partition starts on head 1: track 0 holds the MBR alone
PARTITION_FAT12 = 0x01  # mformat chooses FAT12 for a partition of 16 cylinders
PARTITION_FAT16_LARGE = 0x06  # and FAT16 for one of 32 MB and more
BOOT_SIGNATURE = b"\x55\xaa"
PARTITION_TABLE = 446


def chs(lba):
    """A partition table's 3-byte address: head, sector with cylinder bits 9-8, cylinder."""
    cylinder, rest = divmod(lba, HEADS * SECTORS)
    head, sector = divmod(rest, SECTORS)
    return bytes([head, ((cylinder >> 2) & 0xC0) | (sector + 1), cylinder & 0xFF])


def make_hard_disk(path, label="PC", cylinders=CYLINDERS):
    total = HEADS * SECTORS * cylinders
    kind = PARTITION_FAT12 if cylinders == CYLINDERS else PARTITION_FAT16_LARGE
    entry = (b"\x00" + chs(FIRST_SECTOR) + bytes([kind]) + chs(min(total, 1024 * HEADS * SECTORS) - 1)
             + struct.pack("<II", FIRST_SECTOR, total - FIRST_SECTOR))
    mbr = bytearray(512)
    mbr[PARTITION_TABLE:PARTITION_TABLE + len(entry)] = entry
    mbr[510:512] = BOOT_SIGNATURE
    with open(path, "wb") as disk:
        disk.write(mbr)
        disk.truncate(total * 512)
    subprocess.run(["mformat", "-i", f"{path}@@{FIRST_SECTOR * 512}", "-t", str(cylinders), "-h", str(HEADS),
                    "-s", str(SECTORS), "-H", str(FIRST_SECTOR), "-v", label, "::"], check=True, capture_output=True)
