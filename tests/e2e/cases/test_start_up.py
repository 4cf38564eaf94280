"""The start-up of every DOS program up to its processor check: from the
build output, the code from the entry up to `processor_checked` (the check
and the old-processor exit) is 8086 code but for the SMSW test, which no
8086 reaches (from `past_8086` to `old_processor`) and which is 286 code, so
that an 8086 or a 286 gets as far as the check; and in DOSBox, with FLAGS
and the machine status word reading as on an 8086, a 286 in real mode or a
386 in V86 mode with IOPL below 3 (OLDCPU.COM), CARDREAD ends with exit
code 0 having touched nothing and BAUDCFG with its message and exit code 7
on the old ones, no instruction they lack run on the way, and both go on
on the 386 in V86 mode."""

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


def not_286(code, text):
    """An 8086 instruction, or SMSW into a 16-bit register (0F 01 /4)."""
    smsw = len(code) == 3 and code[:2] == b"\x0f\x01" and code[2] & 0xF8 == 0xE0
    return not smsw and not_8086(code, text)


def start_up_is_8086_code(program):
    def case():
        elf = BUILD_DOS / f"{program}.elf"
        symbols = symbol_addresses(elf)
        start, checked = symbols["_start"], symbols["processor_checked"]
        past_8086, old_processor = symbols["past_8086"], symbols["old_processor"]
        found = instructions(elf, start, checked)
        if not found or found[0][0] != start:
            raise AssertionError(f"no code decoded from _start {start:#x} to processor_checked {checked:#x}")
        if not start < past_8086 < old_processor < checked:
            raise AssertionError(f"past_8086 {past_8086:#x}, old_processor {old_processor:#x} out of order")
        bad = [f"{a:04x}: {c.hex(' ')}  {t}" for a, c, t in found
               if (not_286 if past_8086 <= a < old_processor else not_8086)(c, t)]
        if bad:
            raise AssertionError("not 8086 (or, past the 8086, 286) code before the processor check:\n      "
                                 + "\n      ".join(bad))
        # No 8086 gets past the FLAGS test into the 286 code: the only ways
        # there are falling through from the test that the 8086 has left.
        into = [f"{a:04x}: {t}" for a, c, t in found
                if (m := re.match(r"j\w+\s+([0-9a-f]+)", t)) and past_8086 <= int(m.group(1), 16) < old_processor]
        expect_equal("jumps into the 286 code", into, [])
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
TRACE = re.compile(rb"traced (\d+), smsw (\d+), non-8086: (none|[0-9A-F]{4}:([0-9A-F]{4}))\r\n")


def behind_oldcpu(cpu, command):
    program = command.split()[0]
    result = run(programs=[program, "OLDCPU.COM", "SETUART.COM"], serial=[SERIAL_DUMMY, SERIAL_DUMMY],
                 batch=[PRESET, pcstate("BEFORE"), runx("R", "OLDCPU.COM", f"{cpu} {command}"), pcstate("AFTER")])
    got = result.runx("R")
    trace = TRACE.search(got.stdout)
    if not trace:
        raise AssertionError(f"no trace from OLDCPU: {got!r}")
    return result, got, trace


# The SMSWs each processor's run must have asked: none where the FLAGS
# alone tell (8086, 386 in real mode), one where bits 12-15 read clear.
SMSW_ASKED = {"86": b"0", "286": b"1", "V86": b"1", "386": b"0"}


def old_processor_ends_at_once(cpu, command, exit_code, message):
    def case():
        result, got, trace = behind_oldcpu(cpu, command)
        expect_equal("exit code", got.rc, exit_code)
        expect_equal("standard error", got.stderr, message)
        expect_equal("SMSW answered", trace.group(2), SMSW_ASKED[cpu])
        expect_equal("first instruction an 8086 lacks (an answered SMSW aside)", trace.group(3), b"none")
        expect_equal("standard output besides the trace", got.stdout[:trace.start()] + got.stdout[trace.end():], b"")
        expect_state("PC after the program", result.pcstate("AFTER"), result.pcstate("BEFORE"))
    return case


def goes_past_the_check(cpu, command, opened):
    # The trace must see 32-bit code when there is some: on a 386 the first
    # is right behind the check (CLD, then the MOVZWL that clears ESP's
    # high half), and the program then goes on to its work: CARDREAD opens
    # the line (no terminal: exit code 0), BAUDCFG sets the port.
    def case():
        result, got, trace = behind_oldcpu(cpu, command)
        program = command.split(".")[0]
        expected = symbol_addresses(BUILD_DOS / f"{program}.elf")["processor_checked"] + 1
        expect_equal("SMSW answered", trace.group(2), SMSW_ASKED[cpu])
        expect_equal("first instruction an 8086 lacks", trace.group(4), b"%04X" % expected)
        expect_equal("COM2's LCR and the exit code", (result.pcstate("AFTER")["com2_lcr"], got.rc), opened)
    return case


MESSAGE = b"Prozessor 80386 oder neuer erforderlich\r\n"
CASES += [
    Case("old_processor_8086_cardread", old_processor_ends_at_once("86", f"CARDREAD.EXE {KEY} 2", 0, b"")),
    Case("old_processor_286_cardread", old_processor_ends_at_once("286", f"CARDREAD.EXE {KEY} 2", 0, b"")),
    Case("old_processor_8086_baudcfg", old_processor_ends_at_once("86", "BAUDCFG.EXE com2 19200 8 1 o", 7, MESSAGE)),
    Case("old_processor_286_baudcfg", old_processor_ends_at_once("286", "BAUDCFG.EXE com2 19200 8 1 o", 7, MESSAGE)),
    Case("old_processor_286_baudcfg_usage", old_processor_ends_at_once("286", "BAUDCFG.EXE", 7, MESSAGE)),
    Case("processor_386_goes_past_the_check", goes_past_the_check("386", f"CARDREAD.EXE {KEY} 2", ("1B", 0))),
    # A 386 in V86 mode whose monitor shows IOPL and NT as 0: PE tells it
    # from a 286.
    Case("processor_386_v86_iopl_0_goes_past_the_check_cardread",
         goes_past_the_check("V86", f"CARDREAD.EXE {KEY} 2", ("1B", 0))),
    Case("processor_386_v86_iopl_0_goes_past_the_check_baudcfg",
         goes_past_the_check("V86", "BAUDCFG.EXE com2 19200 8 1 o", ("0B", 0))),
]
