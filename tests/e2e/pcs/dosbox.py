"""The first PC of the end-to-end tests: DOSBox (its own DOS, 8250-like
UARTs, nullmodem serial ports over TCP) with the session's drive mounted
as C: and the batch run as RUN.BAT."""

import os
import subprocess
import threading
from pathlib import Path

from pcs.emulator import SERIAL_DISABLED, run_emulator

BATCH_NAME = "RUN.BAT"
HOST_BUILD = Path(__file__).resolve().parents[3] / "build" / "host"
# Preloaded: DOSBox without its 600 ms start-up splash (no_splash/).
NO_SPLASH = HOST_BUILD / "tests" / "e2e" / "pcs" / "no_splash" / "libdosbox_no_splash.so"
_no_splash_lock = threading.Lock()
_no_splash_tried = False


def no_splash_library():
    """The splash-skipping library, built once if the host build lacks it;
    None when it cannot be had (DOSBox then shows its splash: slower, the
    same PC)."""
    global _no_splash_tried
    with _no_splash_lock:
        if not NO_SPLASH.exists() and not _no_splash_tried and (HOST_BUILD / "CMakeCache.txt").exists():
            _no_splash_tried = True
            subprocess.run(["cmake", "-S", str(HOST_BUILD.parents[1]), "-B", str(HOST_BUILD)], capture_output=True)
            subprocess.run(["cmake", "--build", str(HOST_BUILD), "--target", "dosbox_no_splash"], capture_output=True)
    return NO_SPLASH if NO_SPLASH.exists() else None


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
    return "\r\n".join(["@echo off", *lines, "exit", ""]).encode("cp437")


def run_session(workdir, drive, batch, serial, cycles, config, timeout, prepare):
    """DOSBox with drive as C:, the batch as RUN.BAT ended by exit:
    (files, elapsed, timed_out, status, output)."""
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
        env["LD_PRELOAD"] = " ".join(filter(None, (os.environ.get("LD_PRELOAD"), str(library))))
    command = ["dosbox", "-conf", str(conf), "-c", f"mount c {drive}", "-c", "c:", "-c", BATCH_NAME]
    output, elapsed, timed_out, status = run_emulator(command, workdir, timeout, env)

    produced = {
        path.name.upper(): path.read_bytes()
        for path in drive.iterdir()
        if path.is_file() and path.name != BATCH_NAME
    }
    return produced, elapsed, timed_out, status, output
