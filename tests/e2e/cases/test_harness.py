"""The harness's own helpers on both PCs: RUNX, PCSTATE, SETUART and SCREEN
against the ECHOEXIT fixture and the emulated ports, and the session's
ends (time limit, QEMU's second floppy)."""

import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from runner.case import BOTH, QEMU, Case, HostStalled, expect_equal, expect_state, require
from pcs.session import (SERIAL_DISABLED, SERIAL_DUMMY, TcpPeer, current_pc, memsize, pcstate, run, runx,
                           serial_count)
from pcs.qemu import Keyboard
from peers.serial_peers import SteadySender


def mz_image(min_extra, max_extra):
    """A 1024-byte MZ file: 2 full pages, 32-byte header, no relocations.
    Only loaded, never run."""
    header = struct.pack("<2s13H", b"MZ", 0, 2, 0, 2, min_extra, max_extra, 0, 0x100, 0, 0, 0, 0x1C, 0)
    return header.ljust(32, b"\0").ljust(1024, b"\xc3")


def runx_separates_streams_and_restores_console():
    # The second ECHOEXIT runs without redirection: if RUNX left handle 1
    # on A.OUT, its text would land there. The tab must reach the child.
    result = run(
        programs=["ECHOEXIT.COM"],
        batch=[runx("A", "ECHOEXIT.COM", "42  a\tb"), "ECHOEXIT.COM 9 console", runx("B", "ECHOEXIT.COM", "0")],
    )
    a = result.runx("A")
    expect_equal("A stdout", a.stdout, b" 42  a\tb\r\n")
    expect_equal("A stderr", a.stderr, b"to stderr\r\n")
    expect_equal("A exit code", a.rc, 42)
    b = result.runx("B")
    expect_equal("B stdout", b.stdout, b" 0\r\n")
    expect_equal("B exit code", b.rc, 0)


def runx_reports_three_digit_exit_code_and_empty_tail():
    result = run(programs=["ECHOEXIT.COM"], batch=[runx("A", "ECHOEXIT.COM", "255"), runx("B", "ECHOEXIT.COM")])
    expect_equal("exit code 255", result.runx("A").rc, 255)
    expect_equal("no arguments: stdout", result.runx("B").stdout, b"\r\n")
    expect_equal("no arguments: exit code", result.runx("B").rc, 0)


def runx_reports_exec_failure():
    result = run(batch=[runx("A", "MISSING.EXE", "1 2")])
    expect_equal("rc file", result.runx("A").rc, "EXEC 2")


# Three enabled ports, COM3 off: the BIOS counts 3. DOSBox keeps COM4 in
# slot 4 and slot 3 at 0; SeaBIOS fills the slots in the order it finds
# the UARTs. Channel 0 of the 8254: mode 3 (DOSBox), mode 2 (SeaBIOS).
BASES = {"dosbox": ["03F8", "02F8", "0000", "02E8"], "qemu": ["03F8", "02F8", "02E8", "0000"]}
TIMER_MODE = {"dosbox": "03", "qemu": "02"}


def pcstate_sees_configured_ports_and_restores_lcr():
    result = run(
        serial=[SERIAL_DUMMY, SERIAL_DUMMY, SERIAL_DISABLED, SERIAL_DUMMY],
        batch=[pcstate("FIRST", plain_read=True), pcstate("SECOND", plain_read=True)],
    )
    first = result.pcstate("FIRST")
    expect_equal("serial port count", serial_count(first), 3)
    bases = BASES[current_pc()]
    expect_equal("bases", [first[f"com{n}_base"] for n in range(1, 5)], bases)
    empty = bases.index("0000") + 1
    expect_equal("no UART keys for the absent port",
                 [k for k in first if k.startswith(f"com{empty}_") and k != f"com{empty}_base"], [])
    expect_equal("timer mode", first["timer0_mode"], TIMER_MODE[current_pc()])
    expect_equal("what a plain read of port 20h gives after the boot", first["pic_read"], "IRR")
    # The divisor read sets DLAB; the second dump shows whether it was cleared.
    expect_state("second dump", result.pcstate("SECOND"), first)


def setuart_state_reads_back_through_pcstate():
    # Stick parity and break set in the written LCR must come back
    # as written; a divisor with a high byte shows both latch bytes.
    result = run(
        programs=["SETUART.COM"],
        serial=[SERIAL_DUMMY, SERIAL_DUMMY],
        batch=[pcstate("BEFORE"), "SETUART.COM 2 0123 7A 03", pcstate("AFTER")],
    )
    before, after = result.pcstate("BEFORE"), result.pcstate("AFTER")
    expected = dict(before, com2_divisor="0123", com2_lcr="7A", com2_mcr="03")
    expect_state("after SETUART", after, expected)


def screen_dump_shows_console_text_and_cursor():
    result = run(programs=["ECHOEXIT.COM", "SCREEN.COM"],
                 batch=["SCREEN.COM A.SCR", "SCREEN.COM B.SCR", "ECHOEXIT.COM 0 on screen", "SCREEN.COM C.SCR"])
    a, b, c = (result.file(f"{n}.SCR").split(b"\r\n") for n in "ABC")
    expect_equal("rows and cursor line", (len(a), a[25][:7]), (27, b"cursor="))
    expect_equal("second dump, nothing printed between", b, a)
    row = int(b[25][7:9], 16)
    expect_equal("printed text at the cursor's row", c[row][:12], b" 0 on screen")
    expect_equal("cursor two rows on", int(c[25][7:9], 16), min(row + 2, 24))


def memsize_measures_allocation_and_frees_it():
    # PSP 16 + image 992 bytes (62) + MINALLOC 64 = 142 paragraphs; with
    # MAXALLOC FFFFh DOS hands over the largest block instead.
    result = run(
        programs=["MEMSIZE.COM"],
        data={"FIXED.EXE": mz_image(0x40, 0x40), "GREEDY.EXE": mz_image(0x40, 0xFFFF)},
        batch=[pcstate("BEFORE"), memsize("FIXED.EXE", "FIXED"), memsize("GREEDY.EXE", "GREEDY"), memsize("NONE.EXE", "NONE"), pcstate("AFTER")],
    )
    expect_equal("FIXED.EXE program paragraphs", result.memsize("FIXED")["program_paragraphs"], 142)
    greedy = result.memsize("GREEDY")["program_paragraphs"]
    before = result.pcstate("BEFORE")
    if greedy < int(before["free_paragraphs"], 16):
        raise AssertionError(f"GREEDY.EXE got {greedy} paragraphs, less than the free {before['free_paragraphs']}h")
    expect_equal("missing program", result.file("NONE.MEM"), b"LOAD 2\r\n")
    expect_state("state after MEMSIZE", result.pcstate("AFTER"), before)


def nullmodem_carries_bytes_both_ways():
    # The reply holds 0xFF and 0x00: with transparent:1 they pass unchanged.
    # COM2 on the wire, so the serial list must reach the right slot.
    reply = b"\xff\x00pong\r\n"
    received = bytearray()

    def terminal(connection):
        connection.settimeout(10)
        while not received.endswith(b"ping"):
            chunk = connection.recv(64)
            if not chunk:
                return
            received.extend(chunk)
        connection.sendall(reply)
        while connection.recv(64):  # hold the line until DOSBox ends
            pass

    with TcpPeer(terminal) as peer:
        result = run(programs=["SERPING.COM"], serial=[SERIAL_DUMMY, peer.serial], batch=[runx("A", "SERPING.COM", "2 ping")])
    expect_equal("DOSBox connected", peer.connected, True)
    expect_equal("bytes at the terminal", bytes(received), b"ping")
    got = result.runx("A")
    expect_equal("bytes at the PC", (got.rc, got.stdout), (0, reply))


def steady_device_keeps_its_deadlines_and_ends_on_its_line():
    # No emulator: the device's two ports from here. Held up 150 ms (SIGSTOP)
    # a third of the way, it must catch up with its deadlines (the last
    # byte due at 199 intervals), report that lag, and send its end on the
    # line only after the last byte.
    count, interval, stall = 200, 0.005, 0.15
    with SteadySender(interval=interval, start_line=True, count=count) as device:
        with socket.create_connection(("127.0.0.1", device.port), timeout=10) as data, \
                socket.create_connection(("127.0.0.1", device.line_port), timeout=10) as line:
            time.sleep(0.1)
            data.setblocking(False)
            try:
                early = data.recv(16)
            except BlockingIOError:
                early = b""
            data.settimeout(10)  # back to waiting, but never for ever: a device that ends early leaves it waiting
            line.sendall(b"G")
            received, times = b"", []
            while len(received) < count:
                if len(received) >= count // 3 and device.pid and stall:
                    os.kill(device.pid, signal.SIGSTOP)
                    time.sleep(stall)
                    os.kill(device.pid, signal.SIGCONT)
                    stall = 0
                chunk = data.recv(4096)
                received += chunk
                times += [time.monotonic()] * len(chunk)
            end = line.recv(16)
            ended = time.monotonic()
            data.settimeout(0.2)
            try:
                late = data.recv(16)
            except socket.timeout:
                late = b""
    expect_equal("bytes before the start", early, b"")
    expect_equal("bytes, their end on the line, bytes after it", (received, end, late), (b"\x55" * count, b"\x44", b""))
    span = times[-1] - times[0]
    if not (count - 1) * interval - 0.02 <= span <= (count - 1) * interval + 0.06:
        raise AssertionError(f"{count} bytes at {interval * 1000:.0f} ms took {span:.3f} s: the deadlines slipped")
    if ended < times[-1]:
        raise AssertionError("the end came on the line before the last byte")
    expect_equal("report: sent, started, done, connected", (device.sent, device.started, device.done, device.connected),
                 (count, True, True, True))
    if not 0.14 <= device.largest_lag <= 0.3:
        raise AssertionError(f"largest lag {device.largest_lag:.3f} s after a 150 ms stall")


def serdone_ends_on_its_line_then_a_quiet_count():
    # COM1: a device that never stops, into SERDRV; COM3 silent; COM4 gets
    # one byte at once. SERDONE on COM3 waits out its bound (3); on COM4 the
    # byte is there, but the count never holds still (4).
    lines = ["", "9 5", "3", "3 0", "3 5 x", "5 5", "3 65536"]

    def one_byte(connection):
        connection.sendall(b"D")
        connection.settimeout(30)
        while connection.recv(64):
            pass

    batch = [*(runx(f"B{n}", "SERDONE.COM", line) for n, line in enumerate(lines)), runx("N", "SERDONE.COM", "3 5"),
             "SERDRV.COM 1", "TICKS.COM > T0.TXT", runx("S", "SERDONE.COM", "3 5"), "TICKS.COM > T1.TXT",
             runx("G", "SERDONE.COM", "4 5"), "SERDRV.COM U"]
    with SteadySender() as device, TcpPeer(one_byte) as peer:
        result = run(programs=["SERDONE.COM", "SERDRV.COM", "TICKS.COM"], batch=batch, cycles=20000,
                     serial=[device.serial, SERIAL_DUMMY, SERIAL_DUMMY, peer.serial])
    expect_equal("bad command lines", [result.runx(f"B{n}").rc for n in range(len(lines))], [1] * len(lines))
    expect_equal("no driver, no byte on the line, a count that keeps growing",
                 [result.runx(tag).rc for tag in "NSG"], [2, 3, 4])
    waited = int(result.file("T1.TXT"), 16) - int(result.file("T0.TXT"), 16)
    if not 5 <= waited <= 7:
        raise AssertionError(f"a bound of 5 ticks waited {waited}")


def runner_outcomes_of_failures_unmet_preconditions_and_reruns():
    # No emulator: the runner's verdict for each way a case ends. An unmet
    # precondition is never a pass; an alone case is run again only when
    # the host stalled it, never on a failure; a known fault that passes is
    # an XPASS.
    import run_tests

    def failing_until(passes_at, failure=AssertionError):
        tries = []

        def case():
            tries.append(1)
            if len(tries) < passes_at:
                raise failure(f"try {len(tries)}")
        return case

    def unmet():
        require(False, "the peer never started")

    def error():
        raise RuntimeError("broken")

    stalled = ["the host stalled the session: try 1", "the host stalled the session: try 2"]
    known = {"dosbox": "a known fault"}
    rows = [
        (Case("unmet", unmet), ("UNMET", "precondition not met: the peer never started", [])),
        (Case("unmet_alone", unmet, alone=True), ("UNMET", "precondition not met: the peer never started", [])),
        (Case("fails", failing_until(2)), ("FAIL", "try 1", [])),
        (Case("error", error), ("ERROR", None, [])),
        (Case("alone_fails_once", failing_until(2), alone=True), ("FAIL", "try 1", [])),
        (Case("alone_stalled_twice", failing_until(3, HostStalled), alone=True), ("ok", "", stalled)),
        (Case("alone_stalled_every_time", failing_until(9, HostStalled), alone=True),
         ("UNMET", "precondition not met: the host stalled every session: try 3", stalled)),
        (Case("stalled_beside", failing_until(2, HostStalled)),
         ("UNMET", "precondition not met: the host stalled the session: try 1", [])),
        (Case("known_fault_passes", failing_until(1), xfail=known),
         ("XPASS", "passes, but is marked as failing: a known fault", [])),
        (Case("known_fault_fails", failing_until(2), xfail=known), ("xfail", "a known fault\n(fails with: try 1)", [])),
    ]
    for case, expected in rows:
        verdict, message, _, reruns = run_tests.run_one(case, "dosbox")
        got = (verdict, message if expected[1] is not None else None, reruns)
        expect_equal(f"{case.name}: verdict, message, sessions run again", got, expected)


def runner_ends_a_case_at_its_limit_and_goes_on():
    # A case that runs a session, then blocks on a socket with no time-out:
    # the runner ends it at its limit with what it had done, and the case
    # queued behind it (one at a time) still runs.
    import run_tests

    def blocks():
        run(batch=[runx("A", "MISSING.EXE")])
        reader, _ = socket.socketpair()
        reader.recv(1)

    cases = [("blocks", Case("blocks", blocks, limit=3.0), "dosbox"), ("after", Case("after", lambda: None), "dosbox")]
    outcomes = {}
    started = time.monotonic()
    run_tests.schedule(cases, 1, 2, outcomes.__setitem__)
    took = time.monotonic() - started
    expect_equal("verdicts", {name: outcome[0] for name, outcome in outcomes.items()},
                 {"blocks": "ERROR", "after": "ok"})
    lines = outcomes["blocks"][1].splitlines()
    expect_equal("the timed-out case's first lines", lines[:2], ["timed out after 3 s", "what the case did:"])
    if not any(line.endswith("session 1 on dosbox: ended after") or "session 1 on dosbox: ended after" in line
               for line in lines):
        raise AssertionError(f"the session run before the block is not told: {lines}")
    if not 3.0 <= took < 10:
        raise AssertionError(f"the run took {took:.1f} s with a 3 s limit")


FIXTURE_CASES = Path(__file__).resolve().parents[1] / "runner" / "fixture_cases"


def runner_exit_status_and_refused_session_counts():
    # run_tests.py itself on the fixture cases: an unmet case and a case
    # ended at its limit each fail the run; -j below 1 is refused.
    runner = Path(__file__).resolve().parents[1] / "run_tests.py"
    rows = [
        (["-k", "passes"], 0, "1 passed, 0 failed, 0 unmet"),
        (["-k", "passes", "-k", "unmet"], 1, "1 passed, 0 failed, 1 unmet"),
        (["-k", "passes", "-k", "blocks_forever", "-j", "1"], 1, "1 passed, 1 failed, 0 unmet"),
    ]
    for arguments, code, summary in rows:
        done = subprocess.run([sys.executable, str(runner), "--no-build", "--cases", str(FIXTURE_CASES), *arguments],
                              capture_output=True, text=True, timeout=60)
        lines = done.stdout.splitlines()
        if done.returncode != code or not any(line.startswith(summary) for line in lines):
            raise AssertionError(f"{arguments}: exit {done.returncode}, expected {code} and {summary!r}:\n"
                                 f"{done.stdout}{done.stderr}")
    for sessions in ("0", "-1", "x"):
        done = subprocess.run([sys.executable, str(runner), "--no-build", "-j", sessions],
                              capture_output=True, text=True, timeout=60)
        expect_equal(f"-j {sessions}: exit code, output", (done.returncode, done.stdout), (2, ""))
        if "sessions at once must be a whole number of at least 1" not in done.stderr:
            raise AssertionError(f"-j {sessions}: {done.stderr!r}")


def runner_tells_the_splash_refusal_and_fails_on_its_failed_build():
    # The host build the refusal is built in: none (the splash shows, the
    # run goes on) or one whose cache names another source tree (cmake
    # fails: the run fails before any case).
    runner = Path(__file__).resolve().parents[1] / "run_tests.py"
    with tempfile.TemporaryDirectory() as folder:
        none, broken = Path(folder) / "none", Path(folder) / "broken"
        none.mkdir()
        broken.mkdir()
        (broken / "CMakeCache.txt").write_text("CMAKE_HOME_DIRECTORY:INTERNAL=/nonexistent/source\n")
        rows = [(none, 0, f"DOSBox start-up splash: shown (no host build in {none} to build its refusal in)", "stdout"),
                (broken, 1, "DOSBox start-up splash: its refusal did not build", "stderr")]
        for build, code, said, where in rows:
            done = subprocess.run([sys.executable, str(runner), "--no-build", "--cases", str(FIXTURE_CASES),
                                   "-k", "passes"], env=dict(os.environ, HOST_BUILD_DIR=str(build)),
                                  capture_output=True, text=True, timeout=120)
            lines = getattr(done, where).splitlines()
            if done.returncode != code or not lines or not lines[0].startswith(said):
                raise AssertionError(f"{build.name}: exit {done.returncode}, expected {code} and {said!r} on {where}:\n"
                                     f"{done.stdout}{done.stderr}")
            if code and done.stdout:
                raise AssertionError(f"{build.name}: cases ran after the failed build:\n{done.stdout}")


def a_session_that_hangs_tells_where_it_stood():
    # PAUSE waits for a key nobody presses: the failure shows the batch line
    # reached and, on QEMU, the screen and what went out on the serial port.
    import run_tests

    def hangs():
        result = run(programs=["ECHOEXIT.COM"], serial=[SERIAL_DUMMY], timeout=4,
                     batch=["ECHOEXIT.COM 0 before the pause > COM1", "PAUSE", "ECHOEXIT.COM 1 after"])
        expect_equal("timed out", result.timed_out, False)

    verdict, message, _, _ = run_tests.run_one(Case("hangs", hangs), current_pc())
    shown = ["batch line 2 of 3 reached: PAUSE"]
    if current_pc() == "qemu":
        shown += ["  | Press any key to continue", "COM1 sent 22 bytes: 20 30 20 62 65 66"]
    missing = [text for text in shown if text not in message]
    if verdict != "FAIL" or missing:
        raise AssertionError(f"{verdict}, without {missing}:\n{message}")


def runner_starts_alone_cases_beside_slow_ones_only_with_cores_to_spare():
    # No emulator. An alone case may start while only slow cases still run,
    # each with a core to spare beside the alone session's; a case that is
    # not slow always holds it back. On 16 cores the slow case below waits
    # for the alone one to start; on 2 cores the alone one must come after.
    import run_tests

    slow, quick = Case("slow", None, slow=True), Case("quick", None)
    rows = [([], 1, True), ([slow], 16, True), ([slow], 4, True), ([slow], 3, False), ([slow] * 7, 16, True),
            ([slow] * 8, 16, False), ([slow, quick], 16, False), ([quick], 16, False)]
    for running, cores, expected in rows:
        expect_equal(f"may start beside {[case.name for case in running]} on {cores} cores",
                     run_tests.alone_may_start(running, cores), expected)

    for cores, beside in ((16, True), (2, False)):
        alone_started, slow_ended, seen = threading.Event(), threading.Event(), {}

        def soak():
            alone_started.wait(timeout=30 if beside else 3)
            slow_ended.set()

        def timed():
            seen["slow case running"] = not slow_ended.is_set()
            alone_started.set()

        cases = [("slow", Case("slow", soak, slow=True), "dosbox"), ("quick", Case("quick", lambda: None), "dosbox"),
                 ("alone", Case("alone", timed, alone=True), "dosbox")]
        verdicts = {}
        run_tests.schedule(cases, 4, cores, lambda name, outcome: verdicts.__setitem__(name, outcome[0]))
        expect_equal(f"{cores} cores: verdicts", verdicts, {"slow": "ok", "quick": "ok", "alone": "ok"})
        expect_equal(f"{cores} cores: the alone case started beside the slow one", seen["slow case running"], beside)

    # One session at a time: the slow cases start first, in their order.
    started = []
    cases = [(name, Case(name, lambda name=name: started.append(name), slow=name.startswith("slow")), "dosbox")
             for name in ("quick_1", "slow_1", "quick_2", "slow_2")]
    run_tests.schedule(cases, 1, 16, lambda name, outcome: None)
    expect_equal("order of starts, one session at a time", started, ["slow_1", "slow_2", "quick_1", "quick_2"])


def timeout_ends_a_hanging_session():
    # SERPING waits two seconds for a reply that never comes on a dummy port.
    result = run(programs=["SERPING.COM"], serial=[SERIAL_DUMMY], batch=["SERPING.COM 1 x", pcstate("END")], timeout=1.5)
    expect_equal("timed out", result.timed_out, True)
    if result.elapsed > 5 or "END.PCS" in result.files:
        raise AssertionError(f"session not cut short: {result.elapsed:.1f} s, files {sorted(result.files)}")


def write_protected_drive_b_gives_a_critical_error():
    # COPY to the write-protected B: meets DOS's critical error; FreeCOM's
    # handler asks on the console, and F (Fail) is pressed for each prompt
    # as it shows on the screen (a key pressed before it, or pressed into
    # no monitor while QEMU still starts, would leave it waiting forever).
    keyboard = Keyboard()
    done = threading.Event()
    failures = []

    def answer():
        try:
            answered = 0
            while not done.wait(0.1):
                if sum(row.count("(F)ail?") for row in keyboard.screen()) > answered:
                    keyboard.press("f")
                    answered += 1
        except (AssertionError, OSError) as failure:
            failures.append(failure)  # told only if the session timed out: QEMU's end closes its monitor

    presser = threading.Thread(target=answer)
    presser.start()
    try:
        result = run(pc="qemu", programs=["ECHOEXIT.COM", "SCREEN.COM"], keyboard=keyboard,
                     drive_b={"OLD.TXT": b"old"}, drive_b_write_protected=True, timeout=20,
                     batch=["ECHOEXIT.COM 0 > A.OUT", "COPY A.OUT B:\\NEW.TXT", "SCREEN.COM S.SCR"])
    finally:
        done.set()
        presser.join()
        keyboard.close()
    expect_equal("timed out (the key presser's failures)", (result.timed_out, failures if result.timed_out else []),
                 (False, []))
    expect_equal("drive B:", result.files_b, {"OLD.TXT": b"old"})
    screen = result.file("S.SCR")
    if b"write-protect" not in screen or b"(F)ail?" not in screen:
        raise AssertionError(f"no critical error prompt on the screen:\n{screen.decode('cp437')}")


CASES = [
    Case("runx_separates_streams_and_restores_console", runx_separates_streams_and_restores_console, BOTH),
    Case("runx_reports_three_digit_exit_code_and_empty_tail", runx_reports_three_digit_exit_code_and_empty_tail, BOTH),
    Case("runx_reports_exec_failure", runx_reports_exec_failure, BOTH),
    Case("pcstate_sees_configured_ports_and_restores_lcr", pcstate_sees_configured_ports_and_restores_lcr, BOTH),
    Case("setuart_state_reads_back_through_pcstate", setuart_state_reads_back_through_pcstate, BOTH),
    Case("screen_dump_shows_console_text_and_cursor", screen_dump_shows_console_text_and_cursor, BOTH),
    Case("memsize_measures_allocation_and_frees_it", memsize_measures_allocation_and_frees_it, BOTH),
    Case("nullmodem_carries_bytes_both_ways", nullmodem_carries_bytes_both_ways, BOTH),
    Case("steady_device_keeps_its_deadlines_and_ends_on_its_line", steady_device_keeps_its_deadlines_and_ends_on_its_line),
    Case("serdone_ends_on_its_line_then_a_quiet_count", serdone_ends_on_its_line_then_a_quiet_count),
    Case("runner_outcomes_of_failures_unmet_preconditions_and_reruns",
         runner_outcomes_of_failures_unmet_preconditions_and_reruns),
    Case("runner_starts_alone_cases_beside_slow_ones_only_with_cores_to_spare",
         runner_starts_alone_cases_beside_slow_ones_only_with_cores_to_spare),
    Case("runner_ends_a_case_at_its_limit_and_goes_on", runner_ends_a_case_at_its_limit_and_goes_on),
    Case("runner_exit_status_and_refused_session_counts", runner_exit_status_and_refused_session_counts),
    Case("runner_tells_the_splash_refusal_and_fails_on_its_failed_build",
         runner_tells_the_splash_refusal_and_fails_on_its_failed_build),
    Case("a_session_that_hangs_tells_where_it_stood", a_session_that_hangs_tells_where_it_stood, BOTH),
    Case("timeout_ends_a_hanging_session", timeout_ends_a_hanging_session, BOTH),
    Case("write_protected_drive_b_gives_a_critical_error", write_protected_drive_b_gives_a_critical_error, QEMU),
]
