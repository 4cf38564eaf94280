"""BAUDCFG.EXE in DOSBox: exit codes, byte-exact standard output and standard
error, and the UART state before and after each run.

Before each run SETUART gives every present port its own odd setting (a
divisor with a high byte, break and stick parity set, DTR or RTS raised),
so a write to the wrong register, the wrong port or only one latch byte,
and a write where none is allowed, all show in the PCSTATE dump after."""

from dataclasses import dataclass

from runner.case import BOTH, DOSBOX, Case, expect_equal, expect_state
from pcs.session import SERIAL_DISABLED, SERIAL_DUMMY, current_pc, memsize, pcstate, run, runx

# COM1, COM2 and COM4 enabled: on DOSBox the BIOS counts 3 ports, slot 3
# holds 0 and COM4 has a base address although it lies above the count.
# SeaBIOS (QEMU) packs the ports into the first slots, so there the same
# rows run with COM1 and COM2 alone: slots 3 and 4 hold 0, the count is 2.
THREE_OF_FOUR = (SERIAL_DUMMY, SERIAL_DUMMY, SERIAL_DISABLED, SERIAL_DUMMY)
TWO_PORTS = (SERIAL_DUMMY, SERIAL_DUMMY)
NO_PORTS = ()
ONLY_COM2 = (SERIAL_DISABLED, SERIAL_DUMMY)  # count 1, COM2 at slot 2 (DOSBox only)


def layout(serial):
    return TWO_PORTS if serial == THREE_OF_FOUR and current_pc() == "qemu" else serial

# Port -> (divisor, LCR, MCR) written by SETUART before the run.
PRESET = {1: (0x0123, 0x7A, 0x03), 2: (0x0456, 0x65, 0x01), 3: (0x0234, 0x47, 0x02), 4: (0x0789, 0x5F, 0x02)}

ERROR = b"Fehler in der Kommandozeile\r\n"
RATE_MESSAGE = b"\r\nUnzul\x84ssige Baudrate \r\n"
USAGE = b"usage : BAUDCFG COM-Port Baudrate Databits Stopbits Parity\r\ne.g.  : BAUDCFG com2 19200 8 1 o"


@dataclass
class Row:
    name: str
    args: str
    rc: int
    stdout: bytes = b""
    stderr: bytes = b""
    sets: tuple = None  # (port, divisor, LCR) the UART must hold afterwards; None: nothing changes
    serial: tuple = THREE_OF_FOUR
    pcs: tuple = BOTH


ROWS = [
    # Exit code 0: report line read back, UART holds divisor and format byte.
    Row("set_com2_19200_8_1_odd", "com2 19200 8 1 o", 0, b"\r\nCOM2: 19200, 8, 1, Odd\r\n", sets=(2, 0x0006, 0x0B)),
    Row("set_com1_115200_8_1_none", "COM1 115200 8 1 n", 0, b"\r\nCOM1: 115200, 8, 1, None\r\n", sets=(1, 0x0001, 0x03)),
    Row("port_from_fourth_character_xyz2", "xyz2 134.5 7 1 E", 0, b"\r\nCOM2: 134, 7, 1, Even\r\n", sets=(2, 0x0359, 0x1A)),
    Row("com10_is_port_1_five_bits_two_stop", "com10 50 5 2 odd", 0, b"\r\nCOM1: 50, 5, 1.5, Odd\r\n", sets=(1, 0x0900, 0x0C)),
    Row("rate_with_trailing_text", "com2 19200baud 6 2 Even", 0, b"\r\nCOM2: 19200, 6, 2, Even\r\n", sets=(2, 0x0006, 0x1D)),
    Row("stop_bits_1_5_read_as_1", "com1 2000 8 1.5 N", 0, b"\r\nCOM1: 2000, 8, 1, None\r\n", sets=(1, 0x003A, 0x03)),
    Row("two_stop_bits_parity_capital_o", "com2 110 8 2 O", 0, b"\r\nCOM2: 110, 8, 2, Odd\r\n", sets=(2, 0x0417, 0x0F)),
    # 4294976896 = 2^32 + 9600 and 65544 = 2^16 + 8: the numbers wrap.
    Row("rate_wraps_mod_2_32_after_plus", "com1 +4294976896 7 1 e", 0, b"\r\nCOM1: 9600, 7, 1, Even\r\n", sets=(1, 0x000C, 0x1A)),
    Row("data_bits_take_low_16_bits", "com2 57600 65544 1 Nix", 0, b"\r\nCOM2: 57600, 8, 1, None\r\n", sets=(2, 0x0002, 0x03)),
    # Exit code 1: port lookup fails.
    Row("bios_entry_zero_com3", "com3 9600 8 1 n", 1, stderr=ERROR),
    Row("above_port_count_com4", "com4 9600 8 1 n", 1, stderr=ERROR),
    Row("port_digit_zero", "com0 9600 8 1 n", 1, stderr=ERROR),
    Row("port_text_three_characters", "COM 9600 8 1 n", 1, stderr=ERROR),
    Row("bad_port_wins_over_bad_rate", "com4 14400 8 1 n", 1, stderr=ERROR),
    Row("no_serial_ports", "com1 9600 8 1 n", 1, stderr=ERROR, serial=NO_PORTS),
    Row("count_1_com2_present_in_slot", "com2 9600 8 1 n", 1, stderr=ERROR, serial=ONLY_COM2, pcs=DOSBOX),
    # Exit code 2: rate not in the table, with its own message first.
    Row("rate_14400", "com2 14400 8 1 n", 2, RATE_MESSAGE, ERROR),
    Row("rate_negative", "com1 -9600 8 1 n", 2, RATE_MESSAGE, ERROR),
    Row("rate_without_digits", "com1 abc 8 1 n", 2, RATE_MESSAGE, ERROR),
    Row("bad_rate_wins_over_bad_data_bits", "com2 14400 9 1 n", 2, RATE_MESSAGE, ERROR),
    # Exit codes 3 to 5: data bits, stop bits, parity, checked in that order.
    Row("data_bits_4", "com2 9600 4 1 n", 3, stderr=ERROR),
    Row("data_bits_9_wins_over_stop_and_parity", "com2 9600 9 3 x", 3, stderr=ERROR),
    Row("stop_bits_3_wins_over_parity", "com1 9600 8 3 x", 4, stderr=ERROR),
    Row("stop_bits_0", "com2 9600 8 0 n", 4, stderr=ERROR),
    Row("parity_mark", "com2 9600 8 1 m", 5, stderr=ERROR),
    Row("parity_space", "com2 9600 8 1 s", 5, stderr=ERROR),
    Row("parity_x", "com1 9600 8 1 x", 5, stderr=ERROR),
    # Exit code 6: not exactly five arguments.
    Row("no_arguments", "", 6, USAGE),
    Row("four_arguments", "com2 19200 8 1", 6, USAGE),
    Row("six_arguments", "com2 19200 8 1 o x", 6, USAGE),
]

# Rate -> divisor of an 8250 at 1.8432 MHz; 134 carries 134.5 baud's.
BAUD_TABLE = {
    50: 2304, 75: 1536, 110: 1047, 134: 857, 150: 768, 300: 384, 600: 192, 1200: 96, 1800: 64, 2000: 58,
    2400: 48, 3600: 32, 4800: 24, 7200: 16, 9600: 12, 19200: 6, 38400: 3, 57600: 2, 115200: 1,
}

PROGRAMS = ["BAUDCFG.EXE", "SETUART.COM"]


def enabled_ports(serial):
    return [n + 1 for n, setting in enumerate(serial) if setting != SERIAL_DISABLED]


def preset_lines(serial):
    return [f"SETUART.COM {port} {PRESET[port][0]:04X} {PRESET[port][1]:02X} {PRESET[port][2]:02X}" for port in enabled_ports(serial)]


def expect_preset(state, serial):
    # Without the preset in place, "unchanged" would prove little.
    for port in enabled_ports(serial):
        divisor, lcr, mcr = PRESET[port]
        got = (state[f"com{port}_divisor"], state[f"com{port}_lcr"], state[f"com{port}_mcr"])
        expect_equal(f"COM{port} preset", got, (f"{divisor:04X}", f"{lcr:02X}", f"{mcr:02X}"))


def with_port_set(state, port, divisor, lcr):
    return dict(state, **{f"com{port}_divisor": f"{divisor:04X}", f"com{port}_lcr": f"{lcr:02X}"})


def check_row(row):
    serial = layout(row.serial)
    result = run(
        programs=PROGRAMS,
        serial=serial,
        batch=[*preset_lines(serial), pcstate("BEFORE"), runx("R", "BAUDCFG.EXE", row.args), pcstate("AFTER")],
    )
    got = result.runx("R")
    expect_equal("exit code", got.rc, row.rc)
    expect_equal("stdout", got.stdout, row.stdout)
    expect_equal("stderr", got.stderr, row.stderr)
    before = result.pcstate("BEFORE")
    expect_preset(before, serial)
    expected = with_port_set(before, *row.sets) if row.sets else before
    expect_state("machine state after BAUDCFG", result.pcstate("AFTER"), expected)


def every_rate_of_the_table():
    # One session, one run per rate, a state dump after each: the divisor
    # latch must hold the table's divisor, both bytes.
    rates = list(BAUD_TABLE)
    serial = layout(THREE_OF_FOUR)
    batch = [*preset_lines(serial), pcstate("S00")]
    for n, rate in enumerate(rates, 1):
        batch += [runx(f"R{n:02}", "BAUDCFG.EXE", f"com2 {rate} 8 1 n"), pcstate(f"S{n:02}")]
    result = run(programs=PROGRAMS, serial=serial, batch=batch)
    previous = result.pcstate("S00")
    for n, rate in enumerate(rates, 1):
        got = result.runx(f"R{n:02}")
        expect_equal(f"{rate}: exit code", got.rc, 0)
        expect_equal(f"{rate}: stdout", got.stdout, f"\r\nCOM2: {rate}, 8, 1, None\r\n".encode())
        state = result.pcstate(f"S{n:02}")
        expect_state(f"{rate}: state", state, with_port_set(previous, 2, BAUD_TABLE[rate], 0x03))
        previous = state


def same_command_twice_same_report():
    command = "com2 19200 8 1 o"
    serial = layout(THREE_OF_FOUR)
    result = run(
        programs=PROGRAMS,
        serial=serial,
        batch=[*preset_lines(serial), runx("A", "BAUDCFG.EXE", command), pcstate("A"), runx("B", "BAUDCFG.EXE", command), pcstate("B")],
    )
    first, second = result.runx("A"), result.runx("B")
    expect_equal("first report", (first.rc, first.stdout), (0, b"\r\nCOM2: 19200, 8, 1, Odd\r\n"))
    expect_equal("second report", (second.rc, second.stdout, second.stderr), (first.rc, first.stdout, first.stderr))
    expect_state("state after the second run", result.pcstate("B"), result.pcstate("A"))


def failed_check_keeps_setting_of_earlier_run():
    # The port keeps what BAUDCFG itself set, not only SETUART's preset.
    result = run(
        programs=PROGRAMS,
        serial=layout(THREE_OF_FOUR),
        batch=[runx("A", "BAUDCFG.EXE", "com1 300 7 2 e"), pcstate("A"), runx("B", "BAUDCFG.EXE", "com1 9600 8 1 m"), pcstate("B")],
    )
    expect_equal("first exit code", result.runx("A").rc, 0)
    state = result.pcstate("A")
    expect_equal("COM1 after the first run", (state["com1_divisor"], state["com1_lcr"]), ("0180", "1E"))
    expect_equal("second exit code", result.runx("B").rc, 5)
    expect_state("state after the failed run", result.pcstate("B"), state)


def leaves_the_caller_its_memory():
    # A tiny-model program, PSP included, needs one 64 KB segment at most;
    # a MAXALLOC of FFFFh would take all free memory from the caller.
    result = run(programs=[*PROGRAMS, "MEMSIZE.COM"], batch=[memsize("BAUDCFG.EXE", "SIZE")])
    paragraphs = result.memsize("SIZE")["program_paragraphs"]
    if not 16 < paragraphs <= 0x1000:
        raise AssertionError(f"BAUDCFG.EXE is given {paragraphs} paragraphs")


CASES = [Case(row.name, lambda row=row: check_row(row), row.pcs) for row in ROWS] + [
    Case("every_rate_of_the_table", every_rate_of_the_table, BOTH),
    Case("same_command_twice_same_report", same_command_twice_same_report, BOTH),
    Case("failed_check_keeps_setting_of_earlier_run", failed_check_keeps_setting_of_earlier_run, BOTH),
    Case("leaves_the_caller_its_memory", leaves_the_caller_its_memory, BOTH),
]
