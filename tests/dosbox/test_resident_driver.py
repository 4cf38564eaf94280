"""CARDREAD.EXE on a PC where another serial device is at work: the resident
SERDRV driver (tests/dos/helpers/serdrv.S) on one port, a device on its line
sending a byte every 20 ms for the whole session, and kvkterm on another
port. The read must succeed, the driver must go on receiving during the read
and after it (CARDREAD hooks both IRQ vectors, so the driver's interrupts
pass through CARDREAD's entry while it runs), and the PC must be as found:
vectors, the 8259 mask with the driver's line unmasked, IER and MCR of both
ports (the read port preset to MCR 08, OUT2 on, as some BIOSes leave it),
free memory; only the read port's speed and format are CARDREAD's to set.

The driver's count is read with SERCOUNT once it is installed, right before
the read, right after it and about 0.66 s later (12 ticks); it must grow at
least at half the device's pace in the PC's own time between each pair. A
do-nothing program in CARDREAD's place is the reference. At the end the
driver is removed, which works only while its vectors still lead straight
to it, and the PC must be as before the install."""

from dataclasses import dataclass

from cases import Case, expect_equal, expect_state
from dosbox_runner import SERIAL_DUMMY, parse_key_values, pcstate, run, runx
from serial_peers import BYTES_PER_TICK, SteadySender
from terminal import ALL_FRAMES, Kvkterm, frame_names

KEY = "KVK-READER-1"
CYCLES = 20000  # fixed: the PC's speed does not follow the host's load
SETTLE_TICKS = 6  # the driver at work before the read
LATER_TICKS = 12
LEAST_PACE = 0.5  # of the device's bytes per tick
PRESET_DIVISOR, PRESET_LCR, PRESET_MCR = "0030", "02", "08"
DRIVER_PROGRAMS = ["SERDRV.COM", "SERCOUNT.COM", "WAITTICK.COM", "SETUART.COM"]


@dataclass
class Setup:
    name: str
    driver: int  # COM port of the resident driver and its device
    read: int  # COM port of kvkterm
    program: str = "CARDREAD.EXE"
    args: str = None  # default: the caller key and the read port


SETUPS = [
    Setup("driver_com1_irq4_read_com2_irq3", 1, 2),
    Setup("driver_com1_irq4_read_com3_same_irq", 1, 3),
    Setup("driver_com2_irq3_read_com1_irq4", 2, 1),
    # ECHOEXIT ends at once with the given code: the driver's pace untouched.
    Setup("driver_com1_reference_without_cardread", 1, 2, "ECHOEXIT.COM", "1"),
]


def count(result, name):
    values = parse_key_values(result.file(name))
    return int(values["count"]), int(values["ticks"])


def expect_pace(what, earlier, later):
    """The driver's count grew at least at LEAST_PACE of the device's rate
    (a tick less, for the tick counter's grain)."""
    (bytes0, tick0), (bytes1, tick1) = earlier, later
    least = LEAST_PACE * BYTES_PER_TICK * max(0, tick1 - tick0 - 1)
    if bytes1 - bytes0 < least:
        raise AssertionError(f"driver received {bytes1 - bytes0} bytes {what} in {tick1 - tick0} ticks,"
                             f" at least {least:.0f} expected (count {bytes0} -> {bytes1})")


def without_line_settings(state, *ports):
    """A PCSTATE dump without the speed and format of these ports."""
    drop = {f"com{port}_{key}" for port in ports for key in ("lcr", "divisor")}
    return {k: v for k, v in state.items() if k not in drop}


def driver_case(setup):
    def case():
        serial = [SERIAL_DUMMY] * 4
        batch = [
            f"SETUART.COM {setup.read} {PRESET_DIVISOR} {PRESET_LCR} {PRESET_MCR}",
            pcstate("CLEAN"),
            f"SERDRV.COM {setup.driver}",
            "SERCOUNT.COM CA.TXT",
            f"WAITTICK.COM {SETTLE_TICKS}",
            pcstate("BEFORE"),
            "SERCOUNT.COM C0.TXT",
            runx("R", setup.program, setup.args or f"{KEY} {setup.read}"),
            "SERCOUNT.COM C1.TXT",
            f"WAITTICK.COM {LATER_TICKS}",
            "SERCOUNT.COM C2.TXT",
            pcstate("AFTER"),
            "SERDRV.COM U",
            pcstate("REMOVED"),
        ]
        with SteadySender() as device, Kvkterm(connect_timeout=60) as terminal:
            serial[setup.driver - 1] = device.serial
            serial[setup.read - 1] = terminal.serial
            result = run(programs=[setup.program, *DRIVER_PROGRAMS, "ECHOEXIT.COM"], batch=batch,
                         serial=serial, cycles=CYCLES, timeout=60)
        assert not result.timed_out, "DOSBox session timed out"
        assert device.connected, "the device's line never connected"
        installed, before, right_after, later = (count(result, f"C{n}.TXT") for n in "A012")
        figures = f"driver count/tick before {before}, right after {right_after}, later {later}"
        expect_pace("before the read", installed, before)
        expect_equal(f"exit code ({figures})", result.runx("R").rc, 1)
        if setup.program == "CARDREAD.EXE":
            expect_equal("frames the terminal received", frame_names(terminal.received()), frame_names(ALL_FRAMES))
        expect_pace("during the read", before, right_after)
        expect_pace("after the read", right_after, later)
        expect_state("PC after the read", without_line_settings(result.pcstate("AFTER"), setup.read),
                     without_line_settings(result.pcstate("BEFORE"), setup.read))
        expect_state("PC after the driver's removal",
                     without_line_settings(result.pcstate("REMOVED"), setup.read, setup.driver),
                     without_line_settings(result.pcstate("CLEAN"), setup.read, setup.driver))

    return case


def driver_installs_once_and_removes_cleanly():
    # Bad lines touch nothing; a second install and a removal without a
    # driver fail; what the install changed, removal puts back.
    lines = ["9", "1 8", "1 4 x", "", "U x"]
    batch = [pcstate("CLEAN"), *(runx(f"B{n}", "SERDRV.COM", line) for n, line in enumerate(lines)), pcstate("SAME"),
             runx("I1", "SERDRV.COM", "3 5"), pcstate("SET"), runx("I2", "SERDRV.COM", "1"),
             runx("U1", "SERDRV.COM", "u"), runx("U2", "SERDRV.COM", "U"), runx("GONE", "SERCOUNT.COM", "GONE.TXT"),
             pcstate("REMOVED")]
    result = run(programs=DRIVER_PROGRAMS, batch=batch, serial=[SERIAL_DUMMY] * 4)
    expect_equal("bad command lines", [result.runx(f"B{n}").rc for n in range(len(lines))], [1] * len(lines))
    expect_state("after bad command lines", result.pcstate("SAME"), result.pcstate("CLEAN"))
    expect_equal("install, again, remove, again, count without driver",
                 [result.runx(tag).rc for tag in ("I1", "I2", "U1", "U2", "GONE")], [0, 2, 0, 2, 2])
    clean, installed = result.pcstate("CLEAN"), result.pcstate("SET")
    expect_equal("COM3 with the driver: IER, MCR, IRQ5 unmasked",
                 (installed["com3_ier"], installed["com3_mcr"], int(installed["pic_mask"], 16) & 0x20),
                 ("01", "0B", 0))
    expect_state("after removal", without_line_settings(result.pcstate("REMOVED"), 3),
                 without_line_settings(clean, 3))


CASES = [
    *(Case(setup.name, driver_case(setup)) for setup in SETUPS),
    Case("driver_installs_once_and_removes_cleanly", driver_installs_once_and_removes_cleanly),
]
