"""The DOS back end on both PCs: start-up (argv, environment, static
constructors, exit code), text mode on standard output, standard error and
files, the heap, the receive interrupt entry, the port poll's budget and
the interrupt flag, the millisecond wait and the memory each program's
header asks for."""

import struct

from runner.case import BOTH, Case, expect_equal, expect_state
from pcs.session import BUILD_DOS, DRIVES, SERIAL_DUMMY, current_pc, memsize, pcstate, run, runx

HELLO_COMMON = (b"heap ok\r\nfile open\r\nwritten\r\nclosed\r\nwrite after close: failed\r\n"
                b"second close: failed\r\nmissing drive: not open\r\n")


def hello_expected(argv, hello):
    lines = [b"guard ok", b"constructor ran", b"argc=%d" % len(argv)]
    lines += [b"argv[%d]=[%s]" % (i, a) for i, a in enumerate(argv)]
    lines.append(b"argv[argc]=null")
    if hello is None:
        lines.append(b"HELLO length=-1")
    else:
        lines.append(b"HELLO length=%d value=[%s]" % (len(hello), hello[:15]))
    lines.append(b"unset ok")
    return b"\r\n".join(lines) + b"\r\n" + HELLO_COMMON


def hello_arguments_environment_exit_code():
    result = run(
        programs=["HELLO.EXE"],
        batch=[
            "set HELLO=abcdefghijklmnopqrstuvwxyz",
            runx("A", "HELLO.EXE", " one \ttwo  three\t"),
            "set HELLO=",
            runx("B", "HELLO.EXE"),
        ],
    )
    program = DRIVES[current_pc()] + b"\\HELLO.EXE"
    a = result.runx("A")
    expect_equal("exit code, 3 arguments", a.rc, 44)
    expect_equal("stdout", a.stdout, hello_expected([program, b"one", b"two", b"three"], b"abcdefghijklmnopqrstuvwxyz"))
    expect_equal("stderr", a.stderr, b"to stderr\r\n")
    b = result.runx("B")
    expect_equal("exit code, no arguments", b.rc, 41)
    expect_equal("stdout without HELLO", b.stdout, hello_expected([program], None))
    expect_equal("HELLO.TXT in text mode", result.file("HELLO.TXT"), b"line one\r\nline two\r\n")


def hello_longest_command_line():
    # 63 one-letter words fill DOS's command tail (126 characters and CR).
    # Run from the batch file itself: RUNX's own line would not leave room.
    # (DOSBox only: FreeCOM runs nothing from a batch line this long.)
    words = [chr(ord("a") + n % 26) for n in range(63)]
    result = run(
        programs=["HELLO.EXE"],
        batch=[f"HELLO.EXE {' '.join(words)} > L.OUT", "if errorlevel 104 if not errorlevel 105 echo 104> L.RC"],
    )
    listed = [line for line in result.file("L.OUT").split(b"\r\n") if line.startswith(b"argv[") and b"]=[" in line]
    expect_equal("arguments", [line.split(b"]=[")[1][:-1] for line in listed[1:]], [w.encode() for w in words])
    expect_equal("exit code 40 + argc", result.file("L.RC").strip(), b"104")


# Every check IRQENTRY must report as passed: a program that stops early,
# skips a check or prints nothing fails as surely as one that prints FAIL.
IRQENTRY_CHECKS = [
    "software: handler called once",
    "software: EAX EBX ECX EDX ESI EDI EBP kept",
    "software: ESP's high half kept",
    "software: ES FS GS kept",
    "software: SS kept",
    "software: DF of the interrupted code back after IRET",
    "software: handler runs with DS = ES = SS = CS",
    "software: handler's ESP high half clear",
    "software: handler runs with DF clear",
    "software: handler runs with IF clear",
    "hardware: foreground's registers kept across IRQ0",
    "hardware: handler runs with IF clear",
    "hardware: handler runs with DS = ES = SS = CS",
    *(f"{way}: {check}" for way, first in (("chain", "previous handler called, handler not"),
                                           ("on after ours", "previous handler called after the handler"),
                                           ("called after ours", "previous handler called after the handler"))
      for check in (first, "AX and DX kept", "previous handler finds only its interrupt frame on the stack")),
    *(f"foreign on a line ours alone: {check}" for check in (
        "handler runs, though our UART had nothing", "previous handler not reached",
        "interrupt ended, none left in service")),
]


def receive_interrupt_entry():
    result = run(programs=["IRQENTRY.EXE"], batch=[runx("A", "IRQENTRY.EXE")])
    got = result.runx("A")
    lines = got.stdout.decode("ascii", "replace").split("\r\n")
    expect_equal("failed checks", [line for line in lines if line.startswith("FAIL")], [])
    passed = {line[5:] for line in lines if line.startswith("ok   ")}
    expect_equal("checks not reported as passed", [c for c in IRQENTRY_CHECKS if c not in passed], [])
    expect_equal("exit code", got.rc, 0)


CPUIO_CHECKS = ["scratch register holds 00 and FF"] + [
    f"scratch {scratch} bits {bits} budget {budget}: {left} left"
    for scratch, bits, budget, left in (("00", "60", 1, 0), ("00", "60", 2, 0), ("00", "FF", 65535, 0),
                                        ("20", "60", 1, 1), ("40", "60", 2, 2), ("FF", "60", 65535, 65535))] + [
    "interrupts disabled: IRQ0 waits, the tick stays", "interrupts enabled: IRQ0 taken, the tick moves"]


def port_poll_and_interrupt_flag():
    # A budget that runs out must come back as 0, whatever it was: the
    # transmit time-out depends on it. The host tests have their own
    # PollPort and interrupt flag: these are the DOS ones.
    result = run(programs=["CPUIO.EXE"], serial=[SERIAL_DUMMY], batch=[runx("A", "CPUIO.EXE")])
    got = result.runx("A")
    expect_equal("checks", got.stdout.decode("ascii", "replace").split("\r\n"),
                 [f"ok   {check}" for check in CPUIO_CHECKS] + [""])
    expect_equal("exit code", got.rc, 0)


def guard_answers_critical_errors():
    # Fail wherever AH bit 3 allows it, else Abort: never Retry (a
    # write-protected disk would loop) nor Ignore (a lost write would pass).
    result = run(programs=["GUARD.EXE"], batch=[pcstate("BEFORE"), runx("A", "GUARD.EXE", "answers"), pcstate("AFTER")])
    got = result.runx("A")
    expected = [f"AH={ah:02X} AL={3 if ah & 0x08 else 2:02X}" for ah in (0x38, 0x08, 0x18, 0x28, 0x30, 0x10, 0x20, 0x00)]
    expect_equal("answers", got.stdout.decode("ascii", "replace").split("\r\n"), expected + ["break ignored", ""])
    expect_equal("exit code", got.rc, 0)
    expect_state("vectors after the guard", result.pcstate("AFTER"), result.pcstate("BEFORE"))


def guard_tears_down_when_dos_ends_the_program(args, exit_code):
    # The line is open on COM2 (IRQ3 unmasked, vectors 0B/0C ours) when DOS
    # ends the program past its destructors: the PC must still be as before
    # (the line's speed and format aside) and the parent must carry on with
    # DOS's exit code.
    def case():
        result = run(programs=["GUARD.EXE"], serial=[SERIAL_DUMMY, SERIAL_DUMMY],
                     batch=[pcstate("BEFORE"), runx("A", "GUARD.EXE", args), pcstate("AFTER")])
        expect_equal("exit code", result.runx("A").rc, exit_code)
        before = result.pcstate("BEFORE")
        expect_state("PC after GUARD", result.pcstate("AFTER"), dict(before, com2_divisor="000C", com2_lcr="1B"))
    return case


def wait_follows_the_bios_ticks(cycles):
    def case():
        # 15 x 100 ms from a tick edge: 1.5 s is 27.3 ticks; the tick count
        # read at the end is 27 for anything from 1.483 s to 1.538 s.
        result = run(programs=["WAITMS.EXE"], batch=[runx("A", "WAITMS.EXE", "15 100")], cycles=cycles)
        got = result.runx("A")
        ticks = int(got.stdout.split(b": ")[1].split(b" ")[0])
        if ticks not in (27, 28):
            raise AssertionError(f"15 x 100 ms took {ticks} ticks: {got.stdout!r}")
    return case


def header_memory_is_what_dos_gives(program):
    def case():
        data = (BUILD_DOS / program).read_bytes()
        _, last, pages, _, header, minalloc, maxalloc = struct.unpack_from("<2s6H", data)
        expect_equal("MAXALLOC", maxalloc, minalloc)
        # DOSBox 0.74 takes the image in whole pages.
        expected = 16 + (pages * 512 - header * 16 + 15) // 16 + minalloc
        result = run(programs=[program, "MEMSIZE.COM"], batch=[memsize(program, "SIZE")])
        expect_equal("paragraphs given", result.memsize("SIZE")["program_paragraphs"], expected)
    return case


CASES = [
    Case("hello_arguments_environment_exit_code", hello_arguments_environment_exit_code, BOTH),
    Case("hello_longest_command_line", hello_longest_command_line),
    Case("receive_interrupt_entry", receive_interrupt_entry, BOTH),
    Case("port_poll_and_interrupt_flag", port_poll_and_interrupt_flag, BOTH),
    Case("guard_answers_critical_errors", guard_answers_critical_errors, BOTH),
    Case("guard_critical_error_fail_allowed_goes_on", guard_tears_down_when_dos_ends_the_program("end 2 38", 3), BOTH),
    Case("guard_critical_error_abort_tears_down", guard_tears_down_when_dos_ends_the_program("end 2 30", 0), BOTH),
    Case("guard_dos_ends_program_tears_down", guard_tears_down_when_dos_ends_the_program("quit 2 77", 77), BOTH),
    Case("wait_15x100ms_cycles_max", wait_follows_the_bios_ticks("max")),
    # On QEMU the BIOS tick falls behind on a busy host (lost IRQ0s): see test_timer.
    Case("wait_15x100ms_cycles_3000", wait_follows_the_bios_ticks(3000)),
] + [Case(f"memory_of_{p.split('.')[0].lower()}", header_memory_is_what_dos_gives(p), BOTH)
     for p in ("HELLO.EXE", "BAUDCFG.EXE", "CARDREAD.EXE")]
