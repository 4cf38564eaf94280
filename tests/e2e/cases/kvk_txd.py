"""kvk.txd as CARDREAD must write it from whatever READ BINARY reply lies in
its receive area, damaged or not: for replies whose content the test does
not choose (a flood of garbage, half a reply), so that the file can still be
checked byte for byte.

The walk starts at the first 80h of the 255-byte reply copy and matches the
16 keys in table order; a tag that is not the next key's leaves that key
(and, since the walk never skips, every later one) with its key text alone.
Values: DIN 66003 letters to code page 437, cut at a zero byte and at 29
bytes; a line feed reaches the file as CR LF (text mode)."""

TAGS = (0x80, 0x81, 0x8F, 0x82, 0x83, 0x90, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D)
KEYS = ("KrankenkassenName", "KrankenkassenNummer", "VKNR", "VersichertenNummer", "VersichertenStatus",
        "StatusErgaenzung", "Titel", "Vorname", "Namenszusatz", "FamilienName", "GeburtsDatum",
        "StrasseHausNr", "WohnsitzLaenderCode", "Postleitzahl", "Ortsname", "GueltigkeitsDatum")
DIN_TO_CP437 = {0x5B: 0x8E, 0x5C: 0x99, 0x5D: 0x9A, 0x7B: 0x84, 0x7C: 0x94, 0x7D: 0x81}
RECEIVE_AREA = 489
REPLY_COPY = 255
MOST_VALUE_BYTES = 29


def receive_area(received, expected=224):
    """The receive area after an exchange that took `received` bytes from a
    receive buffer that was zero behind them, on a receive area that only
    shorter replies had written before (all zero beyond them)."""
    copied = bytes(received[:expected]).ljust(expected, b"\0")
    return copied.ljust(RECEIVE_AREA, b"\0")


def kvk_txd(area):
    copy = area[:REPLY_COPY]
    position = copy.find(0x80)
    lines = []
    for tag, key in zip(TAGS, KEYS):
        value = b""
        if position >= 0 and area[position] == tag:
            length = area[position + 1]
            if position + 2 + length > len(area):
                raise ValueError("the walk runs past the receive area: what is written is open")
            raw = area[position + 2:position + 2 + length].split(b"\0", 1)[0]
            value = bytes(DIN_TO_CP437.get(b, b) for b in raw)[:MOST_VALUE_BYTES]
            position += length + 2
        lines.append(key.encode() + b"=" + value.replace(b"\n", b"\r\n") + b"\r\n")
    return b"".join(lines)


BARE_KEYS = kvk_txd(bytes(RECEIVE_AREA))  # no 80h anywhere: every key alone
