#!/usr/bin/env python3
"""The longest stretches with interrupts off, in instructions, counted in the
disassembly of a DOS build's .elf files (scripts/bench irqoff).

A stretch starts at a CLI, or at the first instruction of an interrupt
entry (the processor clears IF on the way in): DosReceiveEntry0B,
DosReceiveEntry0C, DosIgnoreBreak, DosAnswerCriticalError. It ends at the
first instruction that may set IF again or that leaves the program's code:
STI, POPF, IRET, INT (DOS or the BIOS), a far jump or a far call (another
driver's handler). Every path is counted, the instruction that ends the
stretch included; a near call counts the callee's longest path to such an
end, or to its return and on after the call. A loop's back edge is not
taken: the count is of the way through without going back, and each loop
met is named with what one more pass adds, for the reader to multiply by
the passes the code makes (a stretch with a loop misses the goal). A stretch
that returns from the function it began in with interrupts still off is
named too: its caller's code is not counted.

    instructions.py [build/dos] [goal]

Prints, per program, the longest stretch from a CLI (the program's own
sections) and from an interrupt entry, each with where it starts; exit
status 1 when a stretch from a CLI is longer than the goal (default 100)
or goes through a loop.
"""
import os
import re
import subprocess
import sys

ENTRIES = ("DosReceiveEntry0B", "DosReceiveEntry0C", "DosIgnoreBreak", "DosAnswerCriticalError")
PROGRAMS = ("CARDREAD.elf", "BAUDCFG.elf")
LINE = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
SYMBOL = re.compile(r"^([0-9a-f]+) <(.+)>:$")
TARGET = re.compile(r"^([0-9a-f]+)(?: <.*>)?$")
PREFIXES = ("rep", "repz", "repnz", "lock", "cs", "ds", "es", "ss", "fs", "gs", "data32", "addr32")
IF_SET_OR_LEFT = ("sti", "popf", "popfw", "popfl", "iret", "iretw", "iretl", "int", "ljmp", "ljmpw",
                  "ljmpl", "lcall", "lcallw", "lcalll", "lret", "lretw", "lretl")
RETURNS = ("ret", "retw", "retl")
NONE = -1


def disassemble(elf):
    """Every instruction in address order: (address, mnemonic, operands, symbol)."""
    out = subprocess.run(["objdump", "-d", "-C", "-M", "i8086", "--no-show-raw-insn", elf],
                         check=True, capture_output=True, text=True).stdout
    code, symbol = [], None
    for text in out.splitlines():
        m = SYMBOL.match(text)
        if m:
            symbol = m.group(2)
            continue
        m = LINE.match(text)
        if m and symbol is not None:
            mnemonic, operands = m.group(2), m.group(3)
            while mnemonic in PREFIXES:
                parts = operands.split(None, 1)
                mnemonic = parts[0] if parts else ""
                operands = parts[1] if len(parts) > 1 else ""
            code.append((int(m.group(1), 16), mnemonic, operands, symbol))
    return code


class Stretches:
    def __init__(self, code):
        self.code = code
        self.index = {address: i for i, (address, _, _, _) in enumerate(code)}
        self.memo = {}

    def target(self, operands):
        m = TARGET.match(operands.strip())
        return self.index.get(int(m.group(1), 16)) if m else None

    def walk(self, i, visiting=frozenset()):
        """(to an end, to a return, loops) from instruction i: the most
        instructions on a path to an instruction that may set IF or leaves,
        and to a near return with IF still clear (NONE where no path leads),
        and the loops on the way (the instruction each goes back to)."""
        if i in self.memo:
            return self.memo[i]
        if i >= len(self.code):
            return NONE, NONE, frozenset()
        if i in visiting:
            return NONE, NONE, frozenset({i})
        visiting = visiting | {i}
        _, mnemonic, operands, _ = self.code[i]
        if mnemonic in IF_SET_OR_LEFT:
            result = (1, NONE, frozenset())
        elif mnemonic in RETURNS:
            result = (NONE, 1, frozenset())
        elif mnemonic.startswith("call"):
            callee = self.target(operands)
            end, back, loops = self.walk(callee, visiting) if callee is not None else (NONE, 0, frozenset())
            after = self.walk(i + 1, visiting) if back != NONE else (NONE, NONE, frozenset())
            result = (longest(plus(end, 1), plus(after[0], 1 + back)),
                      plus(after[1], 1 + back) if back != NONE else NONE, loops | after[2])
        elif mnemonic.startswith("jmp"):
            t = self.target(operands)
            result = shifted(self.walk(t, visiting)) if t is not None else (1, NONE, frozenset())
        elif mnemonic.startswith("j") or mnemonic.startswith("loop"):
            t = self.target(operands)
            ways = [self.walk(i + 1, visiting)] + ([self.walk(t, visiting)] if t is not None else [])
            result = shifted((longest(*(w[0] for w in ways)), longest(*(w[1] for w in ways)),
                              frozenset().union(*(w[2] for w in ways))))
        else:
            result = shifted(self.walk(i + 1, visiting))
        self.memo[i] = result
        return result

    def successors(self, i):
        """(next instruction, instructions this one counts) of a path inside
        a stretch."""
        _, mnemonic, operands, _ = self.code[i]
        if mnemonic in IF_SET_OR_LEFT or mnemonic in RETURNS:
            return []
        t = self.target(operands)
        if mnemonic.startswith("call"):
            back = self.walk(t)[1] if t is not None else 0
            return [(i + 1, 1 + back)] if back != NONE else []
        if mnemonic.startswith("jmp"):
            return [(t, 1)] if t is not None else []
        if mnemonic.startswith("j") or mnemonic.startswith("loop"):
            return [(i + 1, 1)] + ([(t, 1)] if t is not None else [])
        return [(i + 1, 1)]

    def pass_length(self, head):
        """The most instructions of one pass of the loop back to `head`."""
        best = NONE

        def follow(i, count, visiting):
            nonlocal best
            for s, cost in self.successors(i):
                if s == head:
                    best = max(best, count + cost)
                elif s not in visiting and s < len(self.code):
                    follow(s, count + cost, visiting | {s})

        follow(head, 0, frozenset({head}))
        return best

    def describe_loops(self, loops):
        return "".join(f"; each pass back to {self.code[h][0]:04x} in {self.code[h][3]} adds"
                       f" {self.pass_length(h)} (not counted)" for h in sorted(loops))

    def stretch(self, i):
        """(instructions with IF clear from instruction i on at most, the
        functions whose loops it runs through, whether it returns with IF
        clear)."""
        end, back, loops = self.walk(i)
        return longest(end, back), loops, back != NONE


def plus(count, more):
    return count + more if count != NONE else NONE


def longest(*counts):
    return max(counts, default=NONE)


def shifted(way):
    return plus(way[0], 1), plus(way[1], 1), way[2]


def stretches_of(elf):
    """From each CLI: (instructions, address, function, its loops described
    or "", returns with IF clear), longest first; from each interrupt entry:
    (instructions, its loops described, entry)."""
    code = disassemble(elf)
    stretches = Stretches(code)
    clis, entries = [], []
    for i, (address, mnemonic, _, symbol) in enumerate(code):
        if mnemonic == "cli":
            count, loops, returns = stretches.stretch(i + 1)
            clis.append((plus(count, 1), address, symbol, loops, returns))
        elif symbol in ENTRIES and (i == 0 or code[i - 1][3] != symbol):
            entries.append((*stretches.stretch(i)[:2], symbol))
    clis = [(count, address, symbol, stretches.describe_loops(loops), returns)
            for count, address, symbol, loops, returns in clis]
    entries = [(count, stretches.describe_loops(loops), symbol) for count, loops, symbol in entries]
    clis.sort(key=lambda c: c[0], reverse=True)
    entries.sort(key=lambda e: e[0], reverse=True)
    return clis, entries


def measure(elf, goal):
    """Prints the program's stretches; False when one from a CLI is longer
    than the goal or runs through a loop (whose passes are not counted)."""
    clis, entries = stretches_of(elf)
    name = os.path.basename(elf)
    if not clis:
        print(f"{name}: no CLI")
        return True
    looping = [symbol for _, _, symbol, loops, _ in clis if loops]
    met = clis[0][0] <= goal and not looping
    print(f"{name}: {clis[0][0]} instructions with interrupts off at most from a CLI, each loop's passes"
          f" not counted (goal <= {goal}, no loop): {'met' if met else 'MISSED'}"
          + (f"; through a loop: {', '.join(looping)}" if looping else ""))
    for count, address, symbol, loops, returns in clis:
        notes = loops + ("; returns with interrupts off, its caller not counted" if returns else "")
        print(f"  {count:3} from the CLI at {address:04x} in {symbol}{notes}")
    for count, loops, symbol in entries:
        print(f"  {count:3} from interrupt entry {symbol} to its IRET, or to the handler it calls{loops}")
    return met


def main():
    sys.setrecursionlimit(100000)
    build = sys.argv[1] if len(sys.argv) > 1 else "build/dos"
    goal = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    met = True
    for program in PROGRAMS:
        elf = os.path.join(build, program)
        if not os.path.exists(elf):
            print(f"no {elf}")
            met = False
            continue
        met = measure(elf, goal) and met
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
