"""kvkterm's --timeline pictures: a read by CARDREAD.EXE in DOSBox against
kvkterm, the SVG it writes, rendered to PNG by headless Chromium, and a
small PNG reader to look at the result.

    rc, trace = read_with_timeline(workdir / "read.svg", "--silent-from", "2")
    rc, trace = relay_read_with_timeline(workdir / "relay.svg")   # the relay's picture
    png = render_png(workdir / "read.svg", workdir / "read.png")
    image = read_png(png)      # Image(width, height, pixels)
"""

import shutil
import struct
import subprocess
import tempfile
import xml.etree.ElementTree as ElementTree
import zlib
from dataclasses import dataclass
from pathlib import Path

from pcs.session import SERIAL_DUMMY, run, runx
from peers.terminal import Kvkterm

KEY = "KVK-READER-1"
SVG_NS = "{http://www.w3.org/2000/svg}"


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    raise FileNotFoundError("chromium is not installed (scripts/install-deps installs it)")


def read_with_timeline(svg_path, *faults):
    """CARDREAD.EXE reads from kvkterm on COM2 with these faults, and
    kvkterm draws the dialogue into svg_path. Returns CARDREAD's exit code
    and the terminal's trace."""
    with Kvkterm("--timeline", str(svg_path), *faults) as terminal:
        result = run(
            programs=["CARDREAD.EXE"],
            serial=[SERIAL_DUMMY, terminal.serial],
            cycles=3000,
            timeout=40,
            batch=[runx("R", "CARDREAD.EXE", f"{KEY} 2")],
        )
    if result.timed_out:
        raise AssertionError(f"DOSBox timed out: {result.dosbox_output[-300:]!r}")
    return result.runx("R").rc, terminal.trace


def relay_read_with_timeline(svg_path, *faults):
    """The same read through `kvkterm --relay` to `kvkterm --tty` on a pty,
    the faults the terminal's and the picture the relay's."""
    from peers.pty_cable import PtyCable
    from cases.test_kvkterm_lines import KvktermRelay, TtyKvkterm, read_card

    with PtyCable() as cable:
        with TtyKvkterm(cable.end_b, *faults):
            with KvktermRelay(cable.end_a, "--timeline", str(svg_path)) as relay:
                result = read_card(relay.serial)
    return result.runx("R").rc, relay.trace


def svg_size(svg_path):
    """(width, height) in pixels from the root element; also proves that
    the document parses as XML."""
    root = ElementTree.parse(svg_path).getroot()
    if root.tag != SVG_NS + "svg":
        raise AssertionError(f"root element {root.tag}")
    return round(float(root.get("width"))), round(float(root.get("height")))


def render_png(svg_path, png_path, timeout=90):
    """Headless Chromium draws the SVG at its own size into png_path."""
    width, height = svg_size(svg_path)
    with tempfile.TemporaryDirectory(prefix="chromium-") as profile:
        done = subprocess.run(
            [chromium(), "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
             "--no-first-run", "--force-device-scale-factor=1", f"--user-data-dir={profile}",
             f"--window-size={width},{height}", f"--screenshot={png_path}",
             Path(svg_path).resolve().as_uri()],
            capture_output=True, text=True, timeout=timeout,
        )
    if done.returncode != 0 or not Path(png_path).exists():
        raise AssertionError(f"chromium failed ({done.returncode}): {done.stderr[-500:]}")
    return png_path


@dataclass
class Image:
    width: int
    height: int
    rows: list  # one bytes object per row, RGB triples

    def pixel(self, x, y):
        row = self.rows[y]
        return tuple(row[3 * x:3 * x + 3])

    def count(self, predicate):
        return sum(1 for row in self.rows for i in range(0, len(row), 3) if predicate(row[i], row[i + 1], row[i + 2]))


def near(colour, tolerance=6):
    """A predicate for pixels within `tolerance` of #rrggbb in each channel."""
    r0, g0, b0 = (int(colour[i:i + 2], 16) for i in (1, 3, 5))
    return lambda r, g, b: abs(r - r0) <= tolerance and abs(g - g0) <= tolerance and abs(b - b0) <= tolerance


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path):
    """8-bit RGB or RGBA, not interlaced: what Chromium writes."""
    data = Path(path).read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path}: not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour_type, _, _, interlace = header
    if depth != 8 or colour_type not in (2, 6) or interlace:
        raise AssertionError(f"{path}: PNG kind depth {depth} colour {colour_type} interlace {interlace}")
    channels = 3 if colour_type == 2 else 4
    stride = width * channels
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for i in range(channels, stride):
                line[i] = (line[i] + line[i - channels]) & 0xFF
        elif kind == 2:
            line = bytearray((a + b) & 0xFF for a, b in zip(line, previous))
        elif kind == 3:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                upper_left = previous[i - channels] if i >= channels else 0
                line[i] = (line[i] + _paeth(left, previous[i], upper_left)) & 0xFF
        elif kind != 0:
            raise AssertionError(f"{path}: filter {kind}")
        previous = line
        if channels == 4:
            rgb = bytearray(width * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[0::4], line[1::4], line[2::4]
            rows.append(bytes(rgb))
        else:
            rows.append(bytes(line))
    return Image(width, height, rows)
