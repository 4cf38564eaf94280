"""Test cases for run_tests.py: a named function that raises AssertionError
on failure. Test modules list theirs in a module-level CASES."""

from dataclasses import dataclass
from typing import Callable


@dataclass
class Case:
    name: str
    run: Callable[[], None]


def expect_equal(what, actual, expected):
    if actual != expected:
        raise AssertionError(f"{what}:\n      got      {actual!r}\n      expected {expected!r}")


def expect_state(what, actual, expected):
    """Compare two PCSTATE dicts, listing only the keys that differ."""
    keys = sorted(set(actual) | set(expected))
    differ = [f"{k}: got {actual.get(k)} expected {expected.get(k)}" for k in keys if actual.get(k) != expected.get(k)]
    if differ:
        raise AssertionError(f"{what}:\n      " + "\n      ".join(differ))
