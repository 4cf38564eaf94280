#!/usr/bin/env python3
"""README.TXT from README.md and LIESMICH.TXT from LIESMICH.md (its German
counterpart): the parts for users and integrators as plain text that DOS's
TYPE and EDIT show, code page 437 with CR LF, lines of at most 78
characters, no Markdown markup left.

    readme_txt.py README.md VERSION_TEXT > README.TXT
    readme_txt.py LIESMICH.md VERSION_TEXT > LIESMICH.TXT

Takes the title and the level-2 sections that LAYOUTS names for the
source, leaves out the subsections named there, and fails (rather than
writing a worse file) when a named section is missing, a code line is too
long or a character has no code page 437 form. A code span is never split
across lines, so a program's message stays whole.
"""

import re
import sys
import textwrap
from dataclasses import dataclass
from pathlib import Path

WIDTH = 78


@dataclass(frozen=True)
class Layout:
    source: str  # the Markdown file in the repository root
    parts: tuple  # level-2 headings taken, in the source's order
    left_out: tuple = ()  # level-3 headings left out of them


# {bundle file: its layout}. The host tool kvkterm is no part of the bundle:
# README.md's sections on it stay out, and so do the deviations that no
# caller sees; LIESMICH.md has neither.
LAYOUTS = {
    "README.TXT": Layout("README.md",
                         ("The programs", "BAUDCFG", "CARDREAD for integrators", "Deviations from the design"),
                         ("Without a terminal: the simulated card terminal", "With a real DOS PC",
                          "Diagnosing a real terminal", "Inside the programs")),
    "LIESMICH.TXT": Layout("LIESMICH.md",
                           ("Die Programme", "BAUDCFG", "CARDREAD einbinden", "Abweichungen vom Entwurf")),
}
# Characters of the README that code page 437 lacks.
SUBSTITUTES = {"\u2013": "-", "\u2014": "-", "\u2018": "'", "\u2019": "'", "\u201c": '"', "\u201d": '"'}
CODE_INDENT = "    "
# Stands for a blank inside a code span until the lines are wrapped.
UNBROKEN_BLANK = "\ue000"


class ReadmeError(Exception):
    pass


def code_span(match):
    """A code span reads as plain text; one with a space or without a letter
    or digit goes in double quotes, so it stands out of the sentence."""
    code = match.group(1)
    quoted = f'"{code}"' if " " in code or not any(c.isalnum() for c in code) else code
    return quoted.replace(" ", UNBROKEN_BLANK)


def inline(text):
    """Inline markup to plain text: pictures, links, code spans, bold, italics."""
    text = re.sub(r"!\[([^\]]*)\]\([^)]*\)", r"(picture in README.md: \1)", text)
    text = re.sub(r"\[([^\]]+)\]\(([^)]+)\)", r"\1 (\2)", text)
    text = re.sub(r"`([^`]+)`", code_span, text)
    text = re.sub(r"\*\*([^*]+)\*\*", r"\1", text)
    text = re.sub(r"(?<![\w*])\*([^*\s][^*]*)\*(?![\w*])", r"\1", text)
    return re.sub(r"\\([\\`*_\[\]|<>#-])", r"\1", text)


def wrap(text, first="", rest=""):
    return textwrap.wrap(inline(text), WIDTH, initial_indent=first, subsequent_indent=rest,
                         break_long_words=False, break_on_hyphens=False) or [first.rstrip()]


def heading(text, level):
    title = inline(text)
    return [title, ("=" if level <= 2 else "-") * len(title)]


def table(rows):
    """A Markdown table as aligned columns; the last column wraps under itself."""
    cells = [[inline(c.strip()) for c in row.strip().strip("|").split("|")] for row in rows]
    header, body = cells[0], cells[2:]
    widths = [max(len(r[i]) for r in cells[:1] + body) for i in range(len(header) - 1)]
    lead = "  " + "".join(f"{{:{w + 2}}}" for w in widths)
    indent = " " * len(lead.format(*[""] * len(widths)))

    def lines(row):
        return textwrap.wrap(row[-1], WIDTH, initial_indent=lead.format(*row[:-1]), subsequent_indent=indent,
                             break_long_words=False, break_on_hyphens=False)

    wrapped = [lines(row) for row in body]
    last = max(len(line) for row in wrapped for line in row) - len(indent)
    rule = lead.format(*["-" * w for w in widths]) + "-" * last
    return [*lines(header), rule, *(line for row in wrapped for line in row)]


def blocks(lines):
    """Markdown lines -> (kind, lines) blocks: heading, code, table, list, text."""
    n = 0
    while n < len(lines):
        line = lines[n]
        if not line.strip():
            n += 1
        elif line.startswith("```"):
            end = lines.index("```", n + 1)
            yield "code", lines[n + 1:end]
            n = end + 1
        elif line.startswith(CODE_INDENT):
            end = n
            while end < len(lines) and (lines[end].startswith(CODE_INDENT) or not lines[end].strip()):
                end += 1
            while not lines[end - 1].strip():
                end -= 1
            yield "code", [l[len(CODE_INDENT):] for l in lines[n:end]]
            n = end
        else:
            end = n + 1
            while end < len(lines) and lines[end].strip() and not lines[end].startswith(("#", "```", "- ", "|")):
                end += 1
            if line.startswith("#"):
                end = n + 1
                yield "heading", [line]
            elif line.startswith("|"):
                while end < len(lines) and lines[end].startswith("|"):
                    end += 1
                yield "table", lines[n:end]
            elif line.startswith("- "):
                yield "list", lines[n:end]
            else:
                yield "text", lines[n:end]
            n = end


def render(lines):
    out = []
    for kind, part in blocks(lines):
        if kind == "heading":
            marks, _, title = part[0].partition(" ")
            out.extend(heading(title, len(marks)))
        elif kind == "code":
            for line in part:
                if len(CODE_INDENT + line) > WIDTH:
                    raise ReadmeError(f"code line longer than {WIDTH - len(CODE_INDENT)}: {line!r}")
                out.append((CODE_INDENT + line).rstrip())
        elif kind == "table":
            out.extend(table(part))
        elif kind == "list":
            out.extend(wrap(" ".join(l.strip() for l in part)[2:], "  - ", "    "))
        else:
            out.extend(wrap(" ".join(l.strip() for l in part)))
        out.append("")
    return out


def sections(markdown, left_out_titles):
    """The title, {level-2 title: its lines without the left-out
    subsections} and the left-out titles seen."""
    title, found, left_out, current, skipping = None, {}, set(), None, False
    for line in markdown.splitlines():
        if line.startswith("# "):
            title = line[2:]
        elif line.startswith("## "):
            current, skipping = line[3:], False
            found[current] = []
            continue
        elif line.startswith("### "):
            skipping = line[4:] in left_out_titles
            if skipping:
                left_out.add(line[4:])
        if current is not None and not skipping:
            found[current].append(line)
    return title, found, left_out


def readme_txt(markdown, version_text, layout):
    title, found, left_out = sections(markdown, layout.left_out)
    missing = [p for p in layout.parts if p not in found] + [s for s in layout.left_out if s not in left_out]
    if missing or title is None:
        raise ReadmeError(f"{layout.source} lacks the title or the sections {missing}")
    out = [*heading(title, 1), "", version_text, ""]
    for part in layout.parts:
        out.extend(heading(part, 2))
        out.append("")
        out.extend(render(found[part]))
    while not out[-1]:
        out.pop()
    text = "\r\n".join(out).replace(UNBROKEN_BLANK, " ") + "\r\n"
    for old, new in SUBSTITUTES.items():
        text = text.replace(old, new)
    try:
        data = text.encode("cp437")
    except UnicodeEncodeError as error:
        raise ReadmeError(f"no code page 437 form for {text[error.start:error.end]!r}") from None
    too_long = [l for l in text.split("\r\n") if len(l) > WIDTH]
    if too_long:
        raise ReadmeError(f"lines longer than {WIDTH}: {too_long}")
    return data


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    layouts = [layout for layout in LAYOUTS.values() if layout.source == Path(sys.argv[1]).name]
    if not layouts:
        print(f"readme_txt: no layout for {sys.argv[1]}; sources: {[l.source for l in LAYOUTS.values()]}",
              file=sys.stderr)
        return 2
    markdown = open(sys.argv[1], encoding="utf-8").read()
    try:
        sys.stdout.buffer.write(readme_txt(markdown, sys.argv[2], layouts[0]))
    except ReadmeError as error:
        print(f"readme_txt: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
