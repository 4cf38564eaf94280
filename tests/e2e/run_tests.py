#!/usr/bin/env python3
"""Run the end-to-end tests: every CASES list of the cases/test_*.py modules,
each case on each PC it names (DOSBox, QEMU with FreeDOS).

    python3 tests/e2e/run_tests.py [-k FILTER] [--pc dosbox|qemu] [-j N] [--no-build]

Prints one line per case and PC and a summary; exits 1 when a case fails,
errs, finds a precondition unmet or an expected failure passes. The QEMU cases need the FreeDOS boot
diskette (pcs/qemu.py): without one they are not run, or fail the run when
CI is set.
"""

import argparse
import importlib
import importlib.util
import os
import queue
import subprocess
import sys
import threading
import time
import traceback
from collections import deque
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from pcs import dosbox, qemu  # noqa: E402
from pcs.session import PCS, REPO, on_pc  # noqa: E402
from runner import trail as trails  # noqa: E402
from runner.case import HostStalled, Unmet, case_limit, collect_reruns, note_rerun  # noqa: E402


def full_name(module, case, pc):
    """module::name on DOSBox, module::name@qemu on QEMU."""
    name = f"{module}::{case.name}"
    return name if pc == "dosbox" else f"{name}@{pc}"


def collect(filters, pcs, folder=None):
    """(name, case, pc) of every case in folder's test_*.py (cases/ by
    default) on each of its PCs in pcs that a filter matches."""
    cases = []
    for path in sorted((folder or HERE / "cases").glob("test_*.py")):
        if folder is None:
            module = importlib.import_module(f"cases.{path.stem}")
        else:
            module_file = importlib.util.spec_from_file_location(f"given_cases.{path.stem}", path)
            module = importlib.util.module_from_spec(module_file)
            module_file.loader.exec_module(module)
        for case in module.CASES:
            for pc in case.pcs:
                name = full_name(path.stem, case, pc)
                if pc in pcs and (not filters or any(f in name for f in filters)):
                    cases.append((name, case, pc))
    return cases


HOW_TO_SUPPLY = ("to run them, set FREEDOS_IMAGE to a FreeDOS 1.x boot diskette with the kernel and FreeCOM,"
                 " and FREEDOS_IMAGE_SHA256 to its SHA-256 unless it is the one in ../shared/freedos/")


def qemu_verdict(environ, shared=qemu.SHARED_IMAGE):
    """What becomes of the QEMU cases: ("run", diskette), ("not run", why
    and how to supply one) or ("fail", why). A wrong diskette always
    fails; a missing one fails only under CI, where they must run."""
    try:
        return "run", qemu.boot_image(environ, shared)
    except qemu.ImageMismatch as wrong:
        return "fail", str(wrong)
    except qemu.ImageNotFound as missing:
        if environ.get("CI"):
            return "fail", f"{missing}; CI is set, so the QEMU cases must run"
        return "not run", f"{missing}; {HOW_TO_SUPPLY}"


# Sessions at once on a small machine: a session at fixed cycles needs a
# fraction of a core (the emulated PC mostly waits on its serial lines and
# its timer), so two cores keep four busy; on more cores, one per core.
LEAST_SESSIONS = 4


def default_cores():
    """The cores this process may run on (taskset counts)."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def default_sessions():
    """The cores, at least LEAST_SESSIONS."""
    return max(LEAST_SESSIONS, default_cores())


# An alone case is run again, up to this many sessions in all, only when
# its own evidence shows the host stalled it (HostStalled).
ALONE_TRIES = 3


def run_one(case, pc, trail=None):
    """(verdict, message, seconds, re-runs); verdicts ok, FAIL, ERROR, UNMET,
    xfail, XPASS; re-runs: why each session was run again. The case's trail
    (runner/trail.py): a fresh one unless given."""
    reruns = collect_reruns()
    trail = trail or trails.Trail()
    previous = trails.enter(trail)
    try:
        verdict, message, seconds = _run_one(case, pc)
    finally:
        trails.enter(previous)
    if verdict not in ("ok", "xfail") and trail.evidence:
        message = message.rstrip() + "\n" + "\n".join(trail.evidence)
    return verdict, message, seconds, list(reruns)


def _run_one(case, pc):
    started = time.monotonic()
    expected_failure = case.xfail.get(pc)
    try:
        with on_pc(pc):
            for tries_left in range(ALONE_TRIES if case.alone else 1, 0, -1):
                try:
                    case.run()
                    break
                except HostStalled as stalled:
                    if tries_left == 1 and case.alone:
                        raise Unmet(f"the host stalled every session: {stalled}") from None
                    if tries_left == 1:
                        raise
                    note_rerun(f"the host stalled the session: {stalled}")
        if expected_failure:
            return "XPASS", f"passes, but is marked as failing: {expected_failure}", time.monotonic() - started
        return "ok", "", time.monotonic() - started
    except HostStalled as stalled:
        return "UNMET", f"precondition not met: the host stalled the session: {stalled}", time.monotonic() - started
    except Unmet as unmet:
        return "UNMET", f"precondition not met: {unmet}", time.monotonic() - started
    except AssertionError as failure:
        if expected_failure:
            first_line = str(failure).strip().splitlines()[0] if str(failure).strip() else ""
            return "xfail", f"{expected_failure}\n(fails with: {first_line})", time.monotonic() - started
        return "FAIL", str(failure), time.monotonic() - started
    except Exception:
        return "ERROR", traceback.format_exc(), time.monotonic() - started


def alone_may_start(running_beside, cores):
    """Whether an alone case may start now, with no beside case waiting:
    only beside sessions of slow cases (the soaks, at fixed cycles, their
    peers in processes of their own) may still run, each leaving a core
    idle beside the alone session's. On a small machine the alone cases
    wait for every other session."""
    if not running_beside:
        return True
    return all(case.slow for case in running_beside) and cores >= 2 * (len(running_beside) + 1)


class Running:
    """A case in a thread of its own (a daemon: one that never returns
    cannot hold the run's end), its trail and its deadline."""

    def __init__(self, entry, alone, results):
        self.name, self.case, pc = entry
        self.alone = alone
        self.start = time.monotonic()
        self.limit = case_limit(self.case)
        self.deadline = self.start + self.limit
        self.trail = trails.Trail()

        def body():
            try:
                outcome = run_one(self.case, pc, self.trail)
            except BaseException:  # run_one catches what cases raise; this is the runner's own fault
                outcome = ("ERROR", traceback.format_exc(), time.monotonic() - self.start, [])
            results.put((self, outcome))

        self.thread = threading.Thread(target=body, name=self.name, daemon=True)
        self.thread.start()

    def timed_out(self):
        """The outcome of a case over its limit; its sessions killed."""
        self.trail.kill_processes()
        seconds = time.monotonic() - self.start
        return "ERROR", f"timed out after {self.limit:.0f} s\n{self.trail.text()}", seconds, []


def schedule(cases, sessions, cores, report):
    """Runs the beside cases `sessions` at once, slow ones first, and the
    alone cases one at a time once alone_may_start; report(name, outcome)
    as each case ends or runs over its limit (then it is left behind).
    Returns each group's figures: its cases, and from its first start to
    its last end, and how many cases were left behind."""
    if sessions < 1:
        raise ValueError(f"sessions at once must be at least 1, not {sessions}")
    waiting = {False: deque(sorted((e for e in cases if not e[1].alone), key=lambda e: not e[1].slow)),
               True: deque(e for e in cases if e[1].alone)}
    count = {group: len(entries) for group, entries in waiting.items()}
    spans = {False: [], True: []}  # (start, end) of each case
    running = set()
    results = queue.Queue()
    abandoned = 0
    while waiting[False] or waiting[True] or running:
        beside = [r.case for r in running if not r.alone]
        while waiting[False] and len(beside) < sessions:
            entry = waiting[False].popleft()
            running.add(Running(entry, False, results))
            beside.append(entry[1])
        alone_running = any(r.alone for r in running)
        if waiting[True] and not waiting[False] and not alone_running and alone_may_start(beside, cores):
            running.add(Running(waiting[True].popleft(), True, results))
        next_deadline = min(r.deadline for r in running)
        try:
            ended, outcome = results.get(timeout=max(0.0, next_deadline - time.monotonic()))
        except queue.Empty:
            ended = min(running, key=lambda r: r.deadline)
            outcome = ended.timed_out()
            abandoned += 1
        if ended not in running:
            continue  # a case left behind at its limit ended after all
        running.discard(ended)
        spans[ended.alone].append((ended.start, time.monotonic()))
        report(ended.name, outcome)
    started = min((start for group in spans.values() for start, _ in group), default=0)
    phases = []
    for alone, label, at_once in ((False, "beside each other", sessions), (True, "alone", 1)):
        if spans[alone]:
            first = min(start for start, _ in spans[alone]) - started
            last = max(end for _, end in spans[alone]) - started
            phases.append(f"{count[alone]} {label} ({at_once} at once) {first:.1f}-{last:.1f} s")
    if abandoned:
        phases.append(f"{abandoned} left behind at their limits")
    return phases


def sessions_at_once(text):
    """-j's value: a whole number of at least 1."""
    try:
        value = int(text)
    except ValueError:
        value = None
    if value is None or value < 1:
        raise argparse.ArgumentTypeError(f"{text!r}: sessions at once must be a whole number of at least 1")
    return value


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-k", action="append", default=[], help="run cases whose module::name contains this (repeatable)")
    parser.add_argument("--pc", action="append", choices=PCS, help="run only on this PC (repeatable; default all)")
    parser.add_argument("-j", type=sessions_at_once, default=default_sessions(), help="emulator sessions at once"
                        f" (default: the number of cores, at least {LEAST_SESSIONS}: {default_sessions()})")
    parser.add_argument("--no-build", action="store_true", help="do not run make -f dos.mk first")
    parser.add_argument("--cases", type=Path, help="take the test modules from this folder, not cases/"
                        " (the runner's own tests)")
    args = parser.parse_args(argv)

    if not args.no_build:
        build = subprocess.run(["make", "-s", "-f", "dos.mk"], cwd=REPO)
        if build.returncode != 0:
            print("make -f dos.mk failed", file=sys.stderr)
            return 1

    cases = collect(args.k, args.pc or PCS, args.cases)
    if not cases:
        print("no cases match", file=sys.stderr)
        return 1
    not_run = []
    if any(pc == "qemu" for _, _, pc in cases):
        verdict, detail = qemu_verdict(os.environ)
        if verdict == "fail":
            print(f"cannot run the QEMU cases: {detail}", file=sys.stderr)
            return 1
        if verdict == "not run":
            not_run = [entry for entry in cases if entry[2] == "qemu"]
            cases = [entry for entry in cases if entry[2] != "qemu"]
            print(f"not run: {len(not_run)} QEMU case(s): {detail}", flush=True)
        else:
            try:
                qemu.require_tools()
            except qemu.MissingTool as missing:
                print(f"cannot run the QEMU cases: {missing}", file=sys.stderr)
                return 1

    if any(pc == "dosbox" for _, _, pc in cases):
        state, failed_build = dosbox.no_splash_state()
        print(state, file=sys.stderr if failed_build else sys.stdout, flush=True)
        if failed_build:
            return 1

    failed, unmet, expected, rerun = [], [], [], []
    started = time.monotonic()

    def report(name, outcome):
        verdict, message, seconds, reruns = outcome
        print(f"{verdict:5} {name} ({seconds:.1f} s)", flush=True)
        for why in reruns:
            print(f"      run again: {why}", flush=True)
            rerun.append(name)
        if verdict == "xfail":
            expected.append(name)
        elif verdict == "UNMET":
            unmet.append(name)
        elif verdict != "ok":
            failed.append(name)
        if verdict != "ok":
            print("      " + message.rstrip().replace("\n", "\n      "), flush=True)

    phases = schedule(cases, args.j, default_cores(), report)
    total = time.monotonic() - started
    print("runs: " + ", ".join(phases))
    passed = len(cases) - len(failed) - len(unmet) - len(expected)
    print(f"{passed} passed, {len(failed)} failed, {len(unmet)} unmet, {len(expected)} xfail, {len(not_run)} not run,"
          f" {total:.1f} s")
    for name in sorted(failed):
        print(f"  failed: {name}")
    for name in sorted(unmet):
        print(f"  unmet: {name}")
    if rerun:
        print(f"{len(rerun)} session(s) run again: " + ", ".join(sorted(set(rerun))))
    return 1 if failed or unmet else 0


if __name__ == "__main__":
    status = main()
    # A case left behind at its limit may still hold threads that never
    # end: leave without waiting for them.
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(status)
