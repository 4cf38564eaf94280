"""kvkterm --timeline for a read by CARDREAD.EXE in DOSBox, of the simulated
terminal and of the relay in front of one: the SVG parses, headless
Chromium renders it at its own size, and the picture holds what it should:
frame and answer bars, and the no-answer marks of a silent terminal."""

import shutil
import tempfile
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from runner.case import Case, expect_equal
from bench.timeline_pictures import (SVG_NS, near, read_png, read_with_timeline, relay_read_with_timeline, render_png,
                               svg_size)

# Colours of the picture (tools/kvkterm/record/timeline_svg.cpp).
FRAME, ANSWER, MISSING, WHITE = "#1f5fbf", "#2e9e4f", "#c62828", "#ffffff"


def groups(svg_path, cls):
    root = ElementTree.parse(svg_path).getroot()
    return [g for g in root.iter(SVG_NS + "g") if cls in g.get("class", "").split()]


def classes_in(element, cls):
    return [e for e in element.iter() if cls in e.get("class", "").split()]


def plot_height(svg_path):
    """The rows and the axis: the picture above the legend."""
    root = ElementTree.parse(svg_path).getroot()
    caption = next(e for e in root.iter() if e.get("class") == "axis-caption")
    return round(float(caption.get("y")))


def in_plot(image, svg_path, colour):
    rows = image.rows[:plot_height(svg_path)]
    return sum(1 for row in rows for i in range(0, len(row), 3) if near(colour)(row[i], row[i + 1], row[i + 2]))


def render_case(faults, rc, exchanges, check, read=read_with_timeline):
    workdir = Path(tempfile.mkdtemp(prefix="timeline-"))
    try:
        svg, png = workdir / "read.svg", workdir / "read.png"
        got_rc, trace = read(svg, *faults)
        expect_equal(f"exit code\n{trace}", got_rc, rc)
        rows = groups(svg, "exchange")
        expect_equal(f"exchanges drawn\n{trace}", [g.get("data-step") for g in rows], exchanges)
        image = read_png(render_png(svg, png))
        expect_equal("picture size", (image.width, image.height), svg_size(svg))
        drawn = image.count(lambda r, g, b: not near(WHITE, 2)(r, g, b))
        if drawn < image.width * image.height // 10:
            raise AssertionError(f"only {drawn} of {image.width * image.height} pixels drawn")
        check(svg, image, rows)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def check_sample(svg, image, rows):
    # Six frames of 4 to 15 bytes; READ BINARY's answer alone is 257 ms on the line.
    frames, answers = image.count(near(FRAME)), image.count(near(ANSWER))
    if frames < 6 * 40 or answers < 2000:
        raise AssertionError(f"frame pixels {frames}, answer pixels {answers}")
    expect_equal("red no-answer marks", in_plot(image, svg, MISSING), 0)
    expect_equal("no-answer marks in the SVG", sum(len(classes_in(g, "no-answer")) for g in rows), 0)
    expect_equal("looks that take an answer", [len(classes_in(g, "taken")) for g in rows], [1] * 6)


def check_silent(svg, image, rows):
    # RESYNCH is answered; REQUEST ICC and SELECT FILE wait out their windows.
    expect_equal("no-answer marks", [len(classes_in(g, "no-answer")) for g in rows], [0, 2, 2])
    expect_equal("looks", [len(classes_in(g, "poll")) for g in rows], [1, 15, 15])
    red = in_plot(image, svg, MISSING)
    if red < 100:
        raise AssertionError(f"only {red} red pixels for two no-answer marks")


SIX = ["1", "2", "3", "4", "5", "6"]
CASES = [
    Case("timeline_of_the_sample_read", lambda: render_case((), 1, SIX, check_sample)),
    Case("timeline_of_a_silent_terminal", lambda: render_case(("--silent-from", "2"), 0, ["1", "2", "3"], check_silent)),
    # The relay has no steps of its own: they come from the frames' commands.
    Case("relay_timeline_of_the_sample_read",
         lambda: render_case((), 1, SIX, check_sample, read=relay_read_with_timeline)),
    Case("relay_timeline_of_a_silent_terminal",
         lambda: render_case(("--silent-from", "2"), 0, ["1", "2", "3"], check_silent, read=relay_read_with_timeline)),
]
