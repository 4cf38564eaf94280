#!/usr/bin/env python3
"""README.TXT from the integrator's manual (docs/integrator.md) and the
deviations from the design (docs/deviations.md), LIESMICH.TXT from the
German manual (docs/integrator.de.md): as plain text that DOS's TYPE and
EDIT show, code page 437 with CR LF, lines of at most 78 characters, no
Markdown markup left.

    readme_txt.py README.TXT VERSION_TEXT > README.TXT      (run from the repository root)
    readme_txt.py LIESMICH.TXT VERSION_TEXT > LIESMICH.TXT

Takes the title of the first source and the level-2 sections that LAYOUTS
names, and fails (rather than writing a worse file) when a named section is
missing, a code line is too long or a character has no code page 437 form.
A code span is never split across lines, so a program's message stays
whole. A link to another manual reads as its text alone.
"""

import re
import sys
import textwrap
from dataclasses import dataclass
from pathlib import Path

WIDTH = 78


@dataclass(frozen=True)
class Layout:
    parts: tuple  # (Markdown file from the repository root, level-2 heading) taken, in this order
    batches: str  # the file whose ```bat blocks are the bundle's batch files

    @property
    def sources(self):
        return tuple(dict.fromkeys(source for source, _ in self.parts))


INTEGRATOR = "docs/integrator.md"
INTEGRATOR_DE = "docs/integrator.de.md"
DEVIATIONS = "docs/deviations.md"
# {bundle file: its layout}. The title is the first source's.
LAYOUTS = {
    "README.TXT": Layout(((INTEGRATOR, "The programs"), (INTEGRATOR, "BAUDCFG"),
                          (INTEGRATOR, "CARDREAD for integrators"), (DEVIATIONS, "Deviations from the design")),
                         INTEGRATOR),
    "LIESMICH.TXT": Layout(((INTEGRATOR_DE, "Die Programme"), (INTEGRATOR_DE, "BAUDCFG"),
                            (INTEGRATOR_DE, "CARDREAD einbinden"), (INTEGRATOR_DE, "Abweichungen vom Entwurf")),
                           INTEGRATOR_DE),
}
# Characters of the manuals that code page 437 lacks.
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
    text = re.sub(r"!\[([^\]]*)\]\([^)]*\)", r"(picture: \1)", text)
    text = re.sub(r"\[([^\]]+)\]\(((?:https?|ftp)://[^)]+)\)", r"\1 (\2)", text)
    text = re.sub(r"\[([^\]]+)\]\([^)]+\)", r"\1", text)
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


def sections(markdown):
    """The title and {level-2 title: its lines}."""
    title, found, current = None, {}, None
    for line in markdown.splitlines():
        if line.startswith("# "):
            title = line[2:]
        elif line.startswith("## "):
            current = line[3:]
            found[current] = []
            continue
        if current is not None:
            found[current].append(line)
    return title, found


def readme_txt(markdowns, version_text, layout):
    """The text file of a layout from {source: its Markdown}."""
    parsed = {source: sections(markdowns[source]) for source in layout.sources}
    title = parsed[layout.parts[0][0]][0]
    missing = [f"{source}: {part}" for source, part in layout.parts if part not in parsed[source][1]]
    if missing or title is None:
        raise ReadmeError(f"{layout.parts[0][0]} lacks the title, or a source lacks the sections {missing}")
    out = [*heading(title, 1), "", version_text, ""]
    for source, part in layout.parts:
        out.extend(heading(part, 2))
        out.append("")
        out.extend(render(parsed[source][1][part]))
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


def read_sources(repo, layout):
    return {source: (Path(repo) / source).read_text(encoding="utf-8") for source in layout.sources}


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    if sys.argv[1] not in LAYOUTS:
        print(f"readme_txt: no layout for {sys.argv[1]}; bundle texts: {list(LAYOUTS)}", file=sys.stderr)
        return 2
    layout = LAYOUTS[sys.argv[1]]
    try:
        sys.stdout.buffer.write(readme_txt(read_sources(".", layout), sys.argv[2], layout))
    except ReadmeError as error:
        print(f"readme_txt: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
