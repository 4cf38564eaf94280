"""tools/interrupts_off/instructions.py, the instruction count of
`scripts/bench irqoff`, against small 16-bit fixtures assembled here (no
emulator): each function's stretch from its CLI, in instructions, the end
included, with the loops it runs through and whether it returns with
interrupts off."""

import subprocess
import sys
import tempfile
from pathlib import Path

from runner.case import Case, expect_equal
from pcs.session import REPO

sys.path.insert(0, str(REPO / "tools" / "interrupts_off"))
import instructions  # noqa: E402

# function: (its code, stretch from its CLI, what a pass of its loop adds,
# returns with IF clear)
FIXTURES = {
    "straight": ("cli; mov %ax, %bx; mov %bx, %cx; sti; ret", 4, None, False),
    "longer_branch": ("cli; test %ax, %ax; jz 1f; inc %bx; inc %bx; inc %bx; 1: popf; ret", 7, None, False),
    "ends_in_callee": ("cli; calll callee_sti; ret", 4, None, False),
    "on_after_callee": ("cli; calll callee_ret; nop; iret", 6, None, False),
    "dos_call_ends_it": ("cli; nop; int $0x21; nop; sti; ret", 3, None, False),
    "far_jump_ends_it": ("cli; ljmpw *%cs:0x10", 2, None, False),
    "loop_named": ("cli; 1: dec %cx; jnz 1b; sti; ret", 4, "in loop_named adds 2", False),
    "loop_through_a_call": ("cli; 1: calll callee_ret; dec %cx; jnz 1b; sti; ret", 7, "adds 5", False),
    "left_off": ("cli; nop; ret", 3, None, True),
}
CALLEES = "callee_sti: nop; sti; ret\ncallee_ret: nop; ret\n"


def assembled(folder, names):
    """An object file of the named fixtures and the callees."""
    source = ".code16\n.text\n" + "".join(f".globl {name}\n{name}: {FIXTURES[name][0]}\n" for name in names)
    obj = Path(folder) / "fixtures.o"
    subprocess.run(["as", "--32", "-o", str(obj), "-"], input=source + CALLEES, text=True, check=True)
    return str(obj)


def counts_match_the_fixtures():
    with tempfile.TemporaryDirectory() as folder:
        clis, _ = instructions.stretches_of(assembled(folder, FIXTURES))
    found = {symbol: (count, loops, returns) for count, _, symbol, loops, returns in clis}
    expect_equal("stretches from each CLI", {name: (count, returns) for name, (count, _, returns) in found.items()},
                 {name: (count, returns) for name, (_, count, _, returns) in FIXTURES.items()})
    expect_equal("loops named", {name: bool(loops) for name, (_, loops, _) in found.items()},
                 {name: loop is not None for name, (_, _, loop, _) in FIXTURES.items()})
    for name, (_, _, loop, _) in FIXTURES.items():
        assert loop is None or loop in found[name][1], f"{name}: {found[name][1]!r} lacks {loop!r}"


def measure_meets_its_goal_at_equality():
    # The longest stretch of "straight" is 4 instructions: a goal of 4 is
    # met, 3 is missed; a stretch through a loop misses any goal.
    rows = [(["straight"], 4, True), (["straight"], 3, False), (["straight", "loop_named"], 100, False)]
    with tempfile.TemporaryDirectory() as folder:
        for names, goal, met in rows:
            expect_equal(f"{names} against {goal}: met", instructions.measure(assembled(folder, names), goal), met)


CASES = [Case("interrupts_off_count_matches_the_fixtures", counts_match_the_fixtures),
         Case("interrupts_off_measure_meets_its_goal_at_equality", measure_meets_its_goal_at_equality)]
