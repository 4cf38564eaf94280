"""Where the QEMU cases get their FreeDOS boot diskette and what the runner
does without one: plain checks on small temp files, no emulator, and once
the runner itself in a subprocess."""

import hashlib
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import run_tests
from pcs import qemu
from pcs.session import BUILD_DOS
from runner.case import Case, expect_equal

RUNNER = Path(run_tests.__file__).resolve()


def diskettes(folder):
    """A shared diskette and another one (small files; only hashed)."""
    shared, other = folder / "shared.img", folder / "other.img"
    shared.write_bytes(b"shared")
    other.write_bytes(b"other")
    return shared, other


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def lookup_takes_the_variable_then_shared():
    with tempfile.TemporaryDirectory() as folder:
        shared, other = diskettes(Path(folder))
        missing = Path(folder) / "missing.img"
        for environ, shared_path, expected in [
            ({}, shared, (shared, qemu.FREEDOS_SHA256)),
            ({"FREEDOS_IMAGE": ""}, shared, (shared, qemu.FREEDOS_SHA256)),
            ({"FREEDOS_IMAGE": str(other)}, shared, (other, qemu.FREEDOS_SHA256)),
            ({"FREEDOS_IMAGE": str(other), "FREEDOS_IMAGE_SHA256": "AB12"}, shared, (other, "ab12")),
            # A variable naming no file does not fall back to the shared one.
            ({"FREEDOS_IMAGE": str(missing)}, shared, f"FREEDOS_IMAGE={missing} names no file"),
            ({}, missing, f"FREEDOS_IMAGE is not set and {missing} does not exist"),
        ]:
            try:
                found = qemu.find_image(environ, shared_path)
            except qemu.ImageNotFound as error:
                found = str(error).split(": ", 1)[1]
            expect_equal(f"{environ} with {shared_path.name}", found, expected)


def wrong_sha256_always_fails():
    with tempfile.TemporaryDirectory() as folder:
        shared, other = diskettes(Path(folder))
        for environ, image, expected in [
            ({}, shared, qemu.FREEDOS_SHA256),
            ({"CI": "true"}, shared, qemu.FREEDOS_SHA256),
            ({"FREEDOS_IMAGE": str(other)}, other, qemu.FREEDOS_SHA256),
            ({"FREEDOS_IMAGE": str(other), "FREEDOS_IMAGE_SHA256": sha256(shared)}, other, sha256(shared)),
        ]:
            verdict, detail = run_tests.qemu_verdict(environ, shared)
            expect_equal(f"{environ}: verdict", verdict, "fail")
            for part in (str(image), sha256(image), expected):
                if part not in detail:
                    raise AssertionError(f"{environ}: {part} not in {detail!r}")
        given = {"FREEDOS_IMAGE": str(other), "FREEDOS_IMAGE_SHA256": sha256(other).upper()}
        expect_equal("another diskette with its own SHA-256", run_tests.qemu_verdict(given, shared), ("run", other))


def missing_diskette_is_not_run_unless_ci():
    missing = Path("/nonexistent/freedos.img")
    for environ, verdict in [({}, "not run"), ({"CI": ""}, "not run"), ({"CI": "true"}, "fail"), ({"CI": "1"}, "fail")]:
        got, detail = run_tests.qemu_verdict(environ, missing)
        expect_equal(f"{environ}: verdict", got, verdict)
        hint = "FREEDOS_IMAGE to a FreeDOS 1.x boot diskette" if verdict == "not run" else "CI is set"
        if str(missing) not in detail or hint not in detail:
            raise AssertionError(f"{environ}: {detail!r} lacks the path or {hint!r}")


def runner_without_diskette():
    # One case on both PCs: the DOSBox run decides the exit code, the QEMU
    # run is counted as not run; under CI nothing runs and the exit is 1.
    environ = {name: value for name, value in os.environ.items() if name not in ("CI", "FREEDOS_IMAGE_SHA256")}
    environ["FREEDOS_IMAGE"] = "/nonexistent/freedos.img"
    with tempfile.TemporaryDirectory() as empty:
        for name, extra, code, last in [
            ("built", {"DOS_BUILD_DIR": str(BUILD_DOS)}, 0, "1 passed, 0 failed, 0 unmet, 0 xfail, 1 not run, "),
            ("programs missing", {"DOS_BUILD_DIR": empty}, 1, "0 passed, 1 failed, 0 unmet, 0 xfail, 1 not run, "),
            ("CI", {"DOS_BUILD_DIR": str(BUILD_DOS), "CI": "1"}, 1, None),
        ]:
            done = subprocess.run([sys.executable, str(RUNNER), "--no-build", "-j", "2",
                                   "-k", "test_harness::runx_reports_exec_failure"],
                                  env={**environ, **extra}, capture_output=True, text=True, timeout=120)
            lines = done.stdout.splitlines()
            summary = [line for line in lines if " passed, " in line]
            if last is None:
                expect_equal(f"{name}: exit code, output", (done.returncode, done.stdout), (1, ""))
                expect_equal(f"{name}: error", done.stderr.splitlines(),
                             ["cannot run the QEMU cases: no FreeDOS boot diskette: FREEDOS_IMAGE=/nonexistent/"
                              "freedos.img names no file; CI is set, so the QEMU cases must run"])
                continue
            expect_equal(f"{name}: exit code", done.returncode, code)
            if not summary or not summary[-1].startswith(last):
                raise AssertionError(f"{name}: summary {summary} does not start with {last!r}:\n{done.stdout}")
            not_run = [line for line in lines if line.startswith("not run: ")]
            if len(not_run) != 1 or "1 QEMU case(s)" not in not_run[0] or "FREEDOS_IMAGE" not in not_run[0]:
                raise AssertionError(f"{name}: no single line on the QEMU case not run:\n{done.stdout}")
            if any("@qemu" in line for line in lines):
                raise AssertionError(f"{name}: the QEMU case ran or was listed:\n{done.stdout}")


CASES = [
    Case("lookup_takes_the_variable_then_shared", lookup_takes_the_variable_then_shared),
    Case("wrong_sha256_always_fails", wrong_sha256_always_fails),
    Case("missing_diskette_is_not_run_unless_ci", missing_diskette_is_not_run_unless_ci),
    Case("runner_without_diskette", runner_without_diskette),
]
