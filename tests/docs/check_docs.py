#!/usr/bin/env python3
"""Keeps the Markdown true to itself:

- every relative link and picture in the repository's Markdown names a file
  that exists, and a #section in it that exists (as GitHub makes a heading
  into an anchor);
- the exit-code, record-key, reason and status-word tables of the English
  and the German integrator's manual hold the same codes in the same order,
  and the README's exit-code tables the same codes as the manual's.

    check_docs.py [REPOSITORY]      (default: the one it lies in)

Prints each fault and exits 1 when there is one.
"""

import re
import sys
from pathlib import Path

LEFT_OUT = ("build", "dist", ".git")  # folders of generated files
LINK = re.compile(r"!?\[([^\]]*)\]\(([^)\s]+)\)")
FENCE = re.compile(r"^\s*```")
# {English first header cell: German one}; each table kind in both manuals.
TABLES = {"Exit code": "Exit-Code", "Key": "Schlüssel", "Reason": "Grund", "Step, `sw`": "Schritt, `sw`"}
INTEGRATOR, INTEGRATOR_DE = "docs/integrator.md", "docs/integrator.de.md"


def prose(markdown):
    """The lines outside fenced code blocks, with code spans blanked: (number, line)."""
    fenced = False
    for number, line in enumerate(markdown.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
        elif not fenced:
            yield number, re.sub(r"`[^`]*`", "``", line)


def anchors(markdown):
    """The anchors GitHub gives the headings: lower case, markup and
    punctuation gone, blanks as hyphens, a repeated one numbered."""
    seen, found = {}, set()
    for _, line in prose(markdown):
        match = re.match(r"#{1,6} (.*)", line)
        if not match:
            continue
        text = re.sub(r"[`*]|\[([^\]]*)\]\([^)]*\)", r"\1", match.group(1)).strip().lower()
        slug = re.sub(r"[^\w\- ]", "", text).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else f"{slug}-{count}")
    return found


def markdown_files(repo):
    return sorted(p for p in repo.rglob("*.md")
                  if not any(part.startswith(LEFT_OUT) for part in p.relative_to(repo).parts[:-1]))


def link_faults(repo):
    faults, texts = [], {}
    for path in markdown_files(repo):
        markdown = path.read_text(encoding="utf-8")
        for number, line in prose(markdown):
            for match in LINK.finditer(line):
                target = match.group(2)
                if re.match(r"[a-z]+:", target):
                    continue  # a web address or mail: not checked here
                name, _, section = target.partition("#")
                linked = (path.parent / name).resolve() if name else path
                where = f"{path.relative_to(repo)}:{number}: {target}"
                if not linked.exists():
                    faults.append(f"{where}: no such file")
                elif section and linked.suffix == ".md":
                    if linked not in texts:
                        texts[linked] = anchors(linked.read_text(encoding="utf-8"))
                    if section not in texts[linked]:
                        faults.append(f"{where}: no such section")
    return faults


def tables(markdown, first_cell):
    """The codes in the first column of each table whose header starts with
    first_cell."""
    found, current = [], None
    for line in markdown.splitlines():
        if not line.startswith("|"):
            current = None
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if cells[0] == first_cell:
            current = []
            found.append(current)
        elif current is not None and not set(cells[0]) <= {"-"}:
            current.append(code(cells[0]))
    return found


def code(cell):
    """A first cell's codes: its code spans (a step and its status word), else
    the cell (an exit code); a word beside them is the language's."""
    spans = re.findall(r"`([^`]+)`", cell)
    return " ".join(spans) if spans else cell


def table_faults(repo):
    read = {name: (repo / name).read_text(encoding="utf-8") for name in ("README.md", INTEGRATOR, INTEGRATOR_DE)}
    faults = []
    for english, german in TABLES.items():
        ours, theirs = tables(read[INTEGRATOR], english), tables(read[INTEGRATOR_DE], german)
        if not ours:
            faults.append(f"{INTEGRATOR}: no table headed {english!r}")
        if ours != theirs:
            faults.append(f"{english!r} tables: {INTEGRATOR} has {ours}, {INTEGRATOR_DE} has {theirs}")
    readme, manual = tables(read["README.md"], "Exit code"), tables(read[INTEGRATOR], "Exit code")
    if readme != manual:
        faults.append(f"exit codes: README.md has {readme}, {INTEGRATOR} has {manual}")
    return faults


def main():
    repo = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]).resolve()
    faults = link_faults(repo) + table_faults(repo)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
