"""Test cases for run_tests.py: a named function that raises AssertionError
on failure. Test modules list theirs in a module-level CASES.

A case runs once on each PC it names (pcs); run() inside it goes to that
PC unless it names one, and current_pc() tells which. xfail maps a PC to
the reason the case is known to fail there: the case still runs, a failure
counts as xfail and a pass as XPASS (which fails the run, so that the mark
goes when the fault is fixed). A case whose precondition fails raises
Unmet (require): never a pass."""

import threading
from dataclasses import dataclass, field
from typing import Callable

_notes = threading.local()

DOSBOX = ("dosbox",)
QEMU = ("qemu",)
BOTH = ("dosbox", "qemu")


@dataclass
class Case:
    name: str
    run: Callable[[], None]
    pcs: tuple = DOSBOX
    xfail: dict = field(default_factory=dict)  # PC -> reason
    slow: bool = False  # a long session (a soak at fixed cycles, its peers processes): started first
    # Times the emulated PC against the host's clock: run one at a time,
    # after the others, so that sessions beside it cannot stall the
    # emulator; only slow ones may still run, with cores to spare
    # (run_tests.alone_may_start).
    alone: bool = False
    # Seconds the runner gives the case, whatever it does meanwhile (None:
    # CASE_LIMIT, or SLOW_CASE_LIMIT for a slow case); over it, the case is
    # an ERROR with what it had done so far.
    limit: float = None


# Time limits of a case: far above what any case takes on 2 busy cores
# (the 500-run soak about 200 s on 15), far below CI's 90 minutes.
CASE_LIMIT = 240.0
SLOW_CASE_LIMIT = 1200.0


def case_limit(case):
    if case.limit is not None:
        return case.limit
    return SLOW_CASE_LIMIT if case.slow else CASE_LIMIT


class Unmet(Exception):
    """A precondition of the case did not hold (the device never started,
    a peer fell behind its pace): the case shows neither a pass nor a fault.
    The runner reports it as UNMET, which fails the run."""


class HostStalled(Exception):
    """The session's own evidence shows that the host stalled it (a peer's
    lag, the emulated PC's clock behind the host's): the case could not
    judge it. The runner runs an alone case again on it, printing the
    evidence; any other failure fails at once. A case that still sees a
    stall in its last session is UNMET."""


def require(condition, what):
    """Raise Unmet(what) unless condition holds."""
    if not condition:
        raise Unmet(what)


def note_rerun(why):
    """A case that runs a session again tells why: the runner prints it under
    the case's line and counts it in the summary."""
    notes = getattr(_notes, "reruns", None)
    if notes is not None:
        notes.append(why)


def collect_reruns():
    """Start gathering the current thread's re-runs; returns the list."""
    _notes.reruns = []
    return _notes.reruns


def expect_equal(what, actual, expected):
    if actual != expected:
        raise AssertionError(f"{what}:\n      got      {actual!r}\n      expected {expected!r}")


def expect_state(what, actual, expected):
    """Compare two PCSTATE dicts, listing only the keys that differ."""
    keys = sorted(set(actual) | set(expected))
    differ = [f"{k}: got {actual.get(k)} expected {expected.get(k)}" for k in keys if actual.get(k) != expected.get(k)]
    if differ:
        raise AssertionError(f"{what}:\n      " + "\n      ".join(differ))
