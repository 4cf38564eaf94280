"""The first PC of the end-to-end tests: DOSBox (its own DOS, 8250-like
UARTs, nullmodem serial ports over TCP) with the session's drive mounted
as C: and the batch run as RUN.BAT."""

import os
import subprocess
import tempfile
import threading
from pathlib import Path

from pcs.emulator import SERIAL_DISABLED, batch_line_reached, last_mark, marked, run_emulator

BATCH_NAME = "RUN.BAT"
MARK_NAME = "_MARK_.TXT"  # the last batch line reached, "n count", on the session's drive
REPO = Path(__file__).resolve().parents[3]
# HOST_BUILD_DIR points at another host build, where the splash refusal is
# built if it lacks it.
HOST_BUILD = Path(os.environ.get("HOST_BUILD_DIR", REPO / "build" / "host"))
# Preloaded: DOSBox without its 600 ms start-up splash (no_splash/).
NO_SPLASH = HOST_BUILD / "tests" / "e2e" / "pcs" / "no_splash" / "libdosbox_no_splash.so"
_no_splash = {}  # "library": its path or None, once no_splash_state has run
_no_splash_lock = threading.Lock()


def no_splash_state():
    """Builds the splash-skipping library if the host build lacks it and
    tries it on an empty session, once per run, before any session:
    (state line, failed). failed: the library did not build, which fails
    the run (every session would get 600 ms of busy host time back
    silently). Sessions preload it only when DOSBox refused the splash."""
    _no_splash["library"] = None
    if not NO_SPLASH.exists():
        if not (HOST_BUILD / "CMakeCache.txt").exists():
            return f"DOSBox start-up splash: shown (no host build in {HOST_BUILD} to build its refusal in)", False
        for step in (["cmake", "-S", str(REPO), "-B", str(HOST_BUILD)],
                     ["cmake", "--build", str(HOST_BUILD), "--target", "dosbox_no_splash"]):
            built = subprocess.run(step, capture_output=True, text=True)
            if built.returncode != 0:
                said = (built.stdout + built.stderr).strip().splitlines()[-10:]
                return "\n".join([f"DOSBox start-up splash: its refusal did not build ({' '.join(step)}):", *said]), True
        if not NO_SPLASH.exists():
            return f"DOSBox start-up splash: its refusal did not build: no {NO_SPLASH}", True
    with tempfile.TemporaryDirectory(prefix="dosbox-splash-") as folder:
        report = Path(folder) / "report"
        conf = Path(folder) / "dosbox.conf"
        conf.write_text(config_text([], "max", None))
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=folder,
                   NO_SPLASH_REPORT=str(report), LD_PRELOAD=preload(NO_SPLASH))
        _, _, timed_out, status = run_emulator(["dosbox", "-conf", str(conf), "-c", "exit"], folder, 30, env)
        said = report.read_text().strip() if report.exists() else ""
    if said == "refused":
        _no_splash["library"] = NO_SPLASH
        return "DOSBox start-up splash: refused", False
    how = "timed out" if timed_out else f"exit status {status}"
    return f"DOSBox start-up splash: shown (preloaded, DOSBox asked for no splash surface; {how})", False


def preload(library):
    return " ".join(filter(None, (os.environ.get("LD_PRELOAD"), str(library))))


def no_splash_library():
    """The splash-skipping library when no_splash_state found it refusing
    the splash, else None (DOSBox then shows its splash: slower, the same
    PC). Without no_splash_state (a session outside the runner), it is
    tried then."""
    with _no_splash_lock:
        if "library" not in _no_splash:
            no_splash_state()
        return _no_splash["library"]


def config_text(serial, cycles, extra):
    if isinstance(cycles, int):
        cycles = f"fixed {cycles}"
    sections = {
        "sdl": {"fullscreen": "false", "autolock": "false"},
        "cpu": {"cycles": cycles},
        "mixer": {"nosound": "true"},
        "serial": {f"serial{n + 1}": SERIAL_DISABLED for n in range(4)},
    }
    for n, setting in enumerate(serial):
        sections["serial"][f"serial{n + 1}"] = setting
    for section, values in (extra or {}).items():
        sections.setdefault(section, {}).update(values)
    lines = []
    for section, values in sections.items():
        lines.append(f"[{section}]")
        lines.extend(f"{key}={value}" for key, value in values.items())
        lines.append("")
    return "\n".join(lines)


def batch_text(lines):
    batch = marked(lines, lambda n, count: f"ECHO {n} {count}>C:\\{MARK_NAME}")
    return "\r\n".join(["@echo off", *batch, "exit", ""]).encode("cp437")


def run_session(workdir, drive, batch, serial, cycles, config, timeout, prepare):
    """DOSBox with drive as C:, the batch as RUN.BAT ended by exit:
    (files, elapsed, timed_out, status, output, evidence: None, or when the
    session timed out, the batch line it had reached)."""
    home = workdir / "home"
    home.mkdir()
    (drive / BATCH_NAME).write_bytes(batch_text(batch))
    if prepare:
        prepare(drive)
    conf = workdir / "dosbox.conf"
    conf.write_text(config_text(serial, cycles, config))

    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=str(home))
    library = no_splash_library()
    if library is not None:
        env["LD_PRELOAD"] = preload(library)
    command = ["dosbox", "-conf", str(conf), "-c", f"mount c {drive}", "-c", "c:", "-c", BATCH_NAME]
    output, elapsed, timed_out, status = run_emulator(command, workdir, timeout, env)
    evidence = f"  {batch_line_reached(last_mark(drive / MARK_NAME), batch)}" if timed_out else None

    produced = {
        path.name.upper(): path.read_bytes()
        for path in drive.iterdir()
        if path.is_file() and path.name not in (BATCH_NAME, MARK_NAME)
    }
    return produced, elapsed, timed_out, status, output, evidence
