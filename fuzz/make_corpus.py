#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets to fuzz/corpus/<target>/."""
import hashlib
import pathlib

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"


def with_lrc(block):
    lrc = 0
    for b in block:
        lrc ^= b
    return bytes(block) + bytes([lrc])


def card_data(fields):
    data = b""
    for tag, value in fields:
        data += bytes([tag, len(value)]) + value
    return data.ljust(218, b"\0")


def read_binary_reply(data):
    return with_lrc(bytes([0x20, 0x00, len(data) + 2]) + data + b"\x90\x00")


SAMPLE = [(0x80, b"Kasse"), (0x81, b"1234567"), (0x8F, b"38825"), (0x82, b"X12345678"),
          (0x83, b"1000"), (0x90, b"1"), (0x84, b"Dr."), (0x85, b"J}rgen"), (0x86, b"von"),
          (0x87, b"M|ller"), (0x88, b"01021960"), (0x89, b"Weg 1"), (0x8A, b"D"),
          (0x8B, b"50667"), (0x8C, b"K|ln"), (0x8D, b"1227"), (0x8E, b"\x5a")]


def area(reply):
    return reply.ljust(489, b"\0")


def data_file_seeds():
    good = area(read_binary_reply(card_data(SAMPLE)))
    long_value = area(read_binary_reply(card_data([(0x80, b"A" * 40), (0x81, b"\n\x0a[]{}|\\~")])))
    out_of_order = area(read_binary_reply(card_data([(0x80, b"K"), (0x90, b"1"), (0x83, b"2")])))
    yield b"\x00" + good
    yield b"\x00" + long_value
    yield b"\x00" + out_of_order
    yield b"\x01" + good + b"\x00\x00\x80" + b"\x00" * 252  # copy: first tag at the LEN byte
    yield b"\x02" + good  # an older, longer kvk.txd
    yield b"\x06" + good  # a read-only kvk.txd
    yield b"\x08" + good  # creating fails
    yield b"\x10" + good  # writing fails
    yield b"\x00" + b"\x80\xff" + b"B" * 487  # a field past the end of the area


# Read sequence: a setup byte, a PC byte (and a device byte when the PC has
# another device), then per frame the reply kind and its bytes, a delay
# byte and a gap byte.
GOOD = bytes([0, 0, 0])
SILENT = bytes([3, 0, 0])
CLEAN_PC = b"\x00"
FIFO_14 = bytes([0x01 | 3 << 1])
LEFT_ON = bytes([0x08 | 0x10 | 0x20 | 0x40])  # line unmasked, IER 01, MCR 0B
OTHER_DEVICE = b"\x80"


def r_block(bits):
    return bytes([5, bits, 0, 0])


def read_sequence_seeds():
    yield b"\x01"  # COM1, every reply good
    yield bytes([0x02 | 1 << 3])  # COM2 of two
    yield b"\x00"  # no COM port at all
    yield b"\x01" + CLEAN_PC + SILENT * 3
    yield b"\x01" + CLEAN_PC + GOOD * 2 + r_block(0x11) + GOOD * 2 + r_block(0x11) + GOOD * 2
    yield b"\x01" + CLEAN_PC + GOOD + bytes([1, 0, 0x64, 0x00, 0, 0])  # REQUEST ICC 64 00
    yield b"\x01" + CLEAN_PC + GOOD * 3 + bytes([6, 100, 0, 0])  # READ BINARY cut short
    yield b"\x01" + CLEAN_PC + bytes([4, 0xE8, 0x03, 0x55, 0, 0]) + GOOD * 6  # a flood of 1001 bytes
    yield b"\x01" + CLEAN_PC + bytes([0, 200, 0]) + GOOD * 6  # RESYNCH answered late
    yield b"\x21"  # stuck transmitter
    yield b"\x41"  # no heap for the reply copy
    yield b"\x81" + CLEAN_PC + bytes([6, 0x21, 0xE0, 0, 0xC1, 0x21, 0xE0, 0]) + GOOD * 6  # bytes ahead
    # A FIFO left on at trigger level 14, with bytes ahead.
    yield b"\x81" + FIFO_14 + bytes([6, 0x21, 0xE0, 0, 0xC1, 0x21, 0xE0, 0]) + GOOD * 6
    yield b"\x01" + LEFT_ON + GOOD * 6  # another program's settings on the port
    # A resident driver on COM1 receiving, read on COM2 (other line) and COM3 (same line).
    yield bytes([0x02 | 1 << 3]) + OTHER_DEVICE + b"\x00" + GOOD * 6
    yield bytes([0x03 | 2 << 3]) + OTHER_DEVICE + b"\x00" + GOOD * 6


def texts(*items):
    return b"\0".join(items)


KEY = b"KVK-READER-1"  # folds to the built-in 0x62


def cardread_seeds():
    yield bytes([0x01 | 2 << 5]) + texts(KEY, b"1")
    yield bytes([0x02 | 3 << 5]) + texts(KEY + b"xyz", b"  +2abc", b"extra")
    yield bytes([0x01 | 2 << 5]) + texts(KEY, b"65537")
    yield bytes([0x09 | 2 << 5]) + texts(b"0x03", b"AAAAAAAAAAAB", b"1")
    yield bytes([0x01 | 2 << 5]) + texts(b"KVK-READER-", b"1")
    yield bytes([0x01 | 1 << 5]) + texts(KEY)
    yield bytes([0x01 | 2 << 5]) + texts(KEY, b"-1")


def baudcfg_seeds():
    yield bytes([2, 0, 5]) + texts(b"com2", b"19200", b"8", b"1", b"o")
    yield bytes([2, 0, 5]) + texts(b"COM1", b"134.5", b"5", b"2", b"Even")
    yield bytes([2, 0, 5]) + texts(b"com2", b"14400", b"8", b"1", b"o")
    yield bytes([2, 0, 4]) + texts(b"com2", b"19200", b"8", b"1")
    yield bytes([4, 0x01, 5]) + texts(b"com1", b"9600", b"7", b"1", b"n")
    yield bytes([1, 0x02, 5]) + texts(b"xyz1", b" \t+115200baud", b"7", b"1.5", b"none")
    yield bytes([2, 0, 5]) + texts(b"com2", b"4294986496", b"65544", b"1", b"s")


def write(target, seeds):
    directory = CORPUS / target
    directory.mkdir(parents=True, exist_ok=True)
    for seed in seeds:
        (directory / hashlib.sha1(seed).hexdigest()).write_bytes(seed)


if __name__ == "__main__":
    write("fuzz_data_file", data_file_seeds())
    write("fuzz_read_sequence", read_sequence_seeds())
    write("fuzz_command_lines_cardread", cardread_seeds())
    write("fuzz_command_lines_baudcfg", baudcfg_seeds())
