#!/usr/bin/env python3
"""Run the DOSBox tests: every CASES list of the test_*.py modules here.

    python3 tests/dosbox/run_tests.py [-k FILTER] [-j N] [--no-build]

Prints one line per case and a summary; exits 1 when a case fails.
"""

import argparse
import importlib
import os
import subprocess
import sys
import time
import traceback
from concurrent.futures import ThreadPoolExecutor, as_completed
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from dosbox_runner import REPO  # noqa: E402


def collect(filters):
    cases = []
    for path in sorted(HERE.glob("test_*.py")):
        module = importlib.import_module(path.stem)
        for case in module.CASES:
            full_name = f"{path.stem}::{case.name}"
            if not filters or any(f in full_name for f in filters):
                cases.append((full_name, case))
    return cases


def run_one(case):
    started = time.monotonic()
    try:
        case.run()
        return "ok", "", time.monotonic() - started
    except AssertionError as failure:
        return "FAIL", str(failure), time.monotonic() - started
    except Exception:
        return "ERROR", traceback.format_exc(), time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-k", action="append", default=[], help="run cases whose module::name contains this (repeatable)")
    parser.add_argument("-j", type=int, default=os.cpu_count() or 1, help="DOSBox sessions at once")
    parser.add_argument("--no-build", action="store_true", help="do not run make -f dos.mk first")
    args = parser.parse_args()

    if not args.no_build:
        build = subprocess.run(["make", "-s", "-f", "dos.mk"], cwd=REPO)
        if build.returncode != 0:
            print("make -f dos.mk failed", file=sys.stderr)
            return 1

    cases = collect(args.k)
    if not cases:
        print("no cases match", file=sys.stderr)
        return 1

    failed = []
    started = time.monotonic()
    with ThreadPoolExecutor(max_workers=max(1, args.j)) as pool:
        futures = {pool.submit(run_one, case): name for name, case in cases}
        for future in as_completed(futures):
            name = futures[future]
            verdict, message, seconds = future.result()
            print(f"{verdict:5} {name} ({seconds:.1f} s)", flush=True)
            if verdict != "ok":
                failed.append(name)
                print("      " + message.rstrip().replace("\n", "\n      "), flush=True)

    total = time.monotonic() - started
    print(f"{len(cases) - len(failed)} passed, {len(failed)} failed, {total:.1f} s")
    for name in sorted(failed):
        print(f"  failed: {name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
