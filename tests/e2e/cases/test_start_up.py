"""The start-up of every DOS program up to its processor check: from the
build output, the code from the entry up to `processor_checked` (the check
and the old-processor exit) is 8086 code, so that an 8086 or a 286 gets as
far as the check; and in DOSBox, with FLAGS reading as on an 8086 or a 286
(OLDCPU.COM), CARDREAD ends with exit code 0 having touched nothing and
BAUDCFG with its message and exit code 7, no instruction an 8086 lacks run
on the way."""

import re
import subprocess

from runner.case import Case, expect_equal, expect_state
from pcs.session import BUILD_DOS, SERIAL_DUMMY, pcstate, run, runx

# Bytes that may come before an opcode without making it more than 8086 code.
PREFIXES_8086 = {0x26, 0x2E, 0x36, 0x3E, 0xF0, 0xF2, 0xF3}
# Opcodes that an 8086 does not have: operand/address size (66, 67), FS/GS
# (64, 65), the two-byte opcodes (0F), and the 186's additions (PUSHA, POPA,
# BOUND, push and imul with immediates, INS/OUTS, shifts by an immediate,
# ENTER, LEAVE).
NOT_8086 = {0x0F, 0x64, 0x65, 0x66, 0x67, 0xC0, 0xC1, 0xC8, 0xC9} | set(range(0x60, 0x70))
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\t((?:[0-9a-f]{2} )+)\s*\t?(.*)$")


def symbol_addresses(elf):
    listing = subprocess.run(["nm", str(elf)], capture_output=True, text=True, check=True).stdout
    return {name: int(value, 16) for value, _, name in (line.split() for line in listing.splitlines() if len(line.split()) == 3)}


def instructions(elf, start, stop):
    """(address, bytes, text) of each instruction in [start, stop), decoded
    as 16-bit code."""
    listing = subprocess.run(
        ["objdump", "-d", "-m", "i8086", f"--start-address={start:#x}", f"--stop-address={stop:#x}", str(elf)],
        capture_output=True, text=True, check=True).stdout
    found = []
    for line in listing.splitlines():
        m = INSTRUCTION.match(line)
        if m:
            found.append((int(m.group(1), 16), bytes.fromhex(m.group(2)), m.group(3).strip()))
    return found


def not_8086(code, text):
    opcode = next((b for b in code if b not in PREFIXES_8086), None)
    return opcode in NOT_8086 or re.search(r"%e[a-z]{2}\b|%[fg]s\b", text) is not None


def start_up_is_8086_code(program):
    def case():
        elf = BUILD_DOS / f"{program}.elf"
        symbols = symbol_addresses(elf)
        start, checked = symbols["_start"], symbols["processor_checked"]
        found = instructions(elf, start, checked)
        if not found or found[0][0] != start:
            raise AssertionError(f"no code decoded from _start {start:#x} to processor_checked {checked:#x}")
        bad = [f"{a:04x}: {c.hex(' ')}  {t}" for a, c, t in found if not_8086(c, t)]
        if bad:
            raise AssertionError("not 8086 code before the processor check:\n      " + "\n      ".join(bad))
        texts = [t for _, _, t in found]
        if not any(t.startswith("pushf") for t in texts) or not any(t.startswith("popf") for t in texts):
            raise AssertionError(f"no FLAGS test before processor_checked: {texts}")
        # Every way out of the range is the check's own: DOS's int 21h, or
        # the jump to processor_checked.
        for a, c, t in found:
            target = re.match(r"j\w+\s+([0-9a-f]+)", t)
            if target and not start <= int(target.group(1), 16) <= checked:
                raise AssertionError(f"{a:04x}: {t} leaves the check before it is done")
            if t.startswith(("call", "ljmp", "lcall", "ret")):
                raise AssertionError(f"{a:04x}: {t} leaves the check before it is done")
    return case


CASES = [Case(f"start_up_8086_code_{p.lower()}", start_up_is_8086_code(p)) for p in ("CARDREAD", "BAUDCFG")]


# Behind OLDCPU.COM, which makes FLAGS read as an 8086's or a 286's and
# watches every instruction until the first one an 8086 lacks.
KEY = "KVK-READER-1"
PRESET = "SETUART.COM 2 0030 02 00"  # 2400 baud 7N1: an opened line would show
TRACE = re.compile(rb"traced (\d+), non-8086: (none|[0-9A-F]{4}:([0-9A-F]{4}))\r\n")


def behind_oldcpu(cpu, command):
    program = command.split()[0]
    result = run(programs=[program, "OLDCPU.COM", "SETUART.COM"], serial=[SERIAL_DUMMY, SERIAL_DUMMY],
                 batch=[PRESET, pcstate("BEFORE"), runx("R", "OLDCPU.COM", f"{cpu} {command}"), pcstate("AFTER")])
    got = result.runx("R")
    trace = TRACE.search(got.stdout)
    if not trace:
        raise AssertionError(f"no trace from OLDCPU: {got!r}")
    return result, got, trace


def old_processor_ends_at_once(cpu, command, exit_code, message):
    def case():
        result, got, trace = behind_oldcpu(cpu, command)
        expect_equal("exit code", got.rc, exit_code)
        expect_equal("standard error", got.stderr, message)
        expect_equal("first instruction an 8086 lacks", trace.group(2), b"none")
        expect_equal("standard output besides the trace", got.stdout[:trace.start()] + got.stdout[trace.end():], b"")
        expect_state("PC after the program", result.pcstate("AFTER"), result.pcstate("BEFORE"))
    return case


def a_386_goes_past_the_check():
    # The trace must see 32-bit code when there is some: on a 386 the first
    # is right behind the check (CLD, then the MOVZWL that clears ESP's
    # high half), and CARDREAD then opens the line.
    result, got, trace = behind_oldcpu("386", f"CARDREAD.EXE {KEY} 2")
    expected = symbol_addresses(BUILD_DOS / "CARDREAD.elf")["processor_checked"] + 1
    expect_equal("first instruction an 8086 lacks", trace.group(3), b"%04X" % expected)
    expect_equal("COM2 opened", result.pcstate("AFTER")["com2_lcr"], "1B")


MESSAGE = b"Prozessor 80386 oder neuer erforderlich\r\n"
CASES += [
    Case("old_processor_8086_cardread", old_processor_ends_at_once("86", f"CARDREAD.EXE {KEY} 2", 0, b"")),
    Case("old_processor_286_cardread", old_processor_ends_at_once("286", f"CARDREAD.EXE {KEY} 2", 0, b"")),
    Case("old_processor_8086_baudcfg", old_processor_ends_at_once("86", "BAUDCFG.EXE com2 19200 8 1 o", 7, MESSAGE)),
    Case("old_processor_286_baudcfg", old_processor_ends_at_once("286", "BAUDCFG.EXE com2 19200 8 1 o", 7, MESSAGE)),
    Case("old_processor_286_baudcfg_usage", old_processor_ends_at_once("286", "BAUDCFG.EXE", 7, MESSAGE)),
    Case("processor_386_goes_past_the_check", a_386_goes_past_the_check),
]
