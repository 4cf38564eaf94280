"""CARDREAD.EXE on a PC where another serial device is at work: the resident
SERDRV driver (tests/e2e/dos/helpers/serdrv.S) on one port, a device on its line
sending a byte every 20 ms for the whole session, and kvkterm on another
port. Three reads in a row must succeed, the driver must go on receiving
during each read and after the last (CARDREAD hooks both IRQ vectors, so
the driver's interrupts pass through CARDREAD's entry while it runs), and
the PC must be as found: vectors, the 8259 mask with the driver's line
unmasked and nothing left in service, IER and MCR of both ports (the read
port preset to MCR 08, OUT2 on, as some BIOSes leave it), free memory; only
the read port's speed and format are CARDREAD's to set.

Each call of the driver's handler must find its IRQ level in service
(SERDRV notes the 8259's in-service register): on the shared line CARDREAD's
entry calls it after a byte of its own, and an end of interrupt sent before
that call would make the driver's own end another level.

The driver's count is read with SERCOUNT once it is installed, right before
and right after each read, and about 0.66 s after the last (12 ticks); it
must grow at least at 30 % of the device's pace in the PC's own time across
each. A do-nothing program in CARDREAD's place is the reference. At the end
the driver is removed, which works only while its vectors still lead
straight to it, and the PC must be as before the install. Whether an
interrupt gets lost depends on when bytes meet: three reads make a case
that shows such a fault fail nearly always.

Every case runs on DOSBox and on QEMU, but the fast device's and the
nested one without the AT default (DOSBox's irq: option has its QEMU
counterpart in the UART's irq property, pcs/qemu.py).

The fast device sends 900 bytes a second (near the line's 960 at 9600 8N1)
into COM1 without FIFO, whose nullmodem port has rxdelay:1: DOSBox then
overruns the UART as a real 8250 does, once a byte has waited unread a
millisecond, and SERDRV counts each overrun it sees in LSR (OE). Three
reads, and the waits around them, must cost the device no byte; a
do-nothing program in CARDREAD's place is the reference. DOSBox only:
rxdelay is its own. The device is a process of its own that keeps its
deadlines (steady_device.py); the batch ends on its sign that the last byte
is out (SERDONE), so a device held up by the host's load delays the end and
does not cut it short. A device that never started or fell too far behind
is an unmet precondition, not a pass and not a fault."""

from contextlib import nullcontext
from dataclasses import dataclass, field

from runner.case import BOTH, DOSBOX, Case, expect_equal, expect_state, require
from pcs.session import SERIAL_DUMMY, parse_key_values, pcstate, run, runx
from peers.serial_peers import BYTES_PER_TICK, TICK_SECONDS, SteadySender
from peers.terminal import ALL_FRAMES, Kvkterm, frame_names

KEY = "KVK-READER-1"
CYCLES = 20000  # fixed: the PC's speed does not follow the host's load
READS = 3
SETTLE_TICKS = 6  # the driver at work before the first read
LATER_TICKS = 12
# Of the device's bytes per tick: a dead driver gets none, and an emulator's
# ticks need not keep time with the host's clock to the byte.
LEAST_PACE = 0.3
PRESET_DIVISOR, PRESET_LCR, PRESET_MCR = "0030", "02", "08"
DRIVER_PROGRAMS = ["SERDRV.COM", "SERCOUNT.COM", "WAITTICK.COM", "SETUART.COM"]


@dataclass
class Setup:
    name: str
    driver: int  # COM port of the resident driver and its device
    read: int  # COM port of kvkterm
    program: str = "CARDREAD.EXE"
    args: str = None  # default: the caller key and the read port
    xfail: dict = field(default_factory=dict)
    pcs: tuple = BOTH
    mcr: str = PRESET_MCR  # the read port's MCR before the first read
    # The driver's device sends nothing: its handler runs only when
    # CARDREAD's entry calls it on the shared line, so that what CARDREAD
    # leaves in the 8259 (its OCW3 too) stays there for PCSTATE to see.
    silent: bool = False


SETUPS = [
    Setup("driver_com1_irq4_read_com2_irq3", 1, 2),
    Setup("driver_com1_irq4_read_com3_same_irq", 1, 3),
    # OUT2 goes off at each teardown: DOSBox then raises IRQ4 with no UART
    # pending, which the entry must end (the driver's chain ends in a bare IRET).
    Setup("driver_com1_irq4_read_com3_same_irq_out2_off", 1, 3, mcr="00"),
    Setup("silent_driver_com1_irq4_read_com3_same_irq", 1, 3, silent=True),
    Setup("driver_com2_irq3_read_com1_irq4", 2, 1),
    # The same on IRQ3: the entry's slot and level for vector 0Bh.
    Setup("driver_com4_irq3_read_com2_same_irq", 4, 2),
    Setup("driver_com4_irq3_read_com2_same_irq_out2_off", 4, 2, mcr="00"),
    # ECHOEXIT ends at once with the given code: the driver's pace untouched.
    Setup("driver_com1_reference_without_cardread", 1, 2, "ECHOEXIT.COM", "1"),
]


FAST_INTERVAL = 1 / 900  # seconds between the fast device's bytes
FAST_BYTES = 5400  # 6 s: from 2 s before the first read to past the last
FAST_DEVICE_OPTIONS = "transparent:1 rxdelay:1"
DONE_TICKS = 180  # 10 s for the device's last byte after the reads: it is due within 4 s
# A device this late (seconds behind a byte's deadline) has stalled long
# enough to make a read's pace look slow by itself.
LATE_DEVICE = 0.25


def count(result, name):
    values = parse_key_values(result.file(name))
    return int(values["count"]), int(values["ticks"])


def unended(result, name):
    """Calls of the driver's handler that found its IRQ level no longer in
    service: a handler before it ended the interrupt and passed it on all
    the same, and the driver's own end of interrupt ended another level."""
    return int(parse_key_values(result.file(name))["unended"])


def overruns(result, name):
    return int(parse_key_values(result.file(name))["overruns"])


def expect_pace(what, earlier, later, per_tick=BYTES_PER_TICK):
    """The driver's count grew at least at LEAST_PACE of the device's pace
    (a tick less, for the tick counter's grain)."""
    (bytes0, tick0), (bytes1, tick1) = earlier, later
    least = LEAST_PACE * per_tick * max(0, tick1 - tick0 - 1)
    if bytes1 - bytes0 < least:
        raise AssertionError(f"driver received {bytes1 - bytes0} bytes {what} in {tick1 - tick0} ticks,"
                             f" at least {least:.0f} expected (count {bytes0} -> {bytes1})")


def paced(device, checks):
    """Runs the pace checks: a device that fell behind makes the driver's
    pace look slow by itself, so a failure then is an unmet precondition
    (lost bytes show in the counts at the end whatever the device's pace)."""
    try:
        checks()
    except AssertionError as slow:
        require(device.largest_lag < LATE_DEVICE,
                f"the device kept its pace (largest lag {device.largest_lag * 1000:.0f} ms): {slow}")
        raise


def without_line_settings(state, *ports):
    """A PCSTATE dump without the speed and format of these ports."""
    drop = {f"com{port}_{key}" for port in ports for key in ("lcr", "divisor")}
    return {k: v for k, v in state.items() if k not in drop}


def driver_case(setup):
    def case():
        serial = [SERIAL_DUMMY] * 4
        batch = [
            f"SETUART.COM {setup.read} {PRESET_DIVISOR} {PRESET_LCR} {setup.mcr}",
            pcstate("CLEAN", plain_read=True),
            f"SERDRV.COM {setup.driver}",
            "SERCOUNT.COM CA.TXT",
            f"WAITTICK.COM {SETTLE_TICKS}",
            pcstate("BEFORE", plain_read=True),
        ]
        for n in range(READS):
            batch += [f"SERCOUNT.COM B{n}.TXT", runx(f"R{n}", setup.program, setup.args or f"{KEY} {setup.read}"),
                      f"SERCOUNT.COM A{n}.TXT"]
        batch += [f"WAITTICK.COM {LATER_TICKS}", "SERCOUNT.COM CL.TXT", pcstate("AFTER", plain_read=True),
                  "SERDRV.COM U", pcstate("REMOVED", plain_read=True)]
        with (nullcontext() if setup.silent else SteadySender()) as device, \
                Kvkterm(connect_timeout=60) as terminal:
            if device:
                serial[setup.driver - 1] = device.serial
            serial[setup.read - 1] = terminal.serial
            result = run(programs=[setup.program, *DRIVER_PROGRAMS, "ECHOEXIT.COM"], batch=batch,
                         serial=serial, cycles=CYCLES, timeout=60)
        assert not result.timed_out, "session timed out"
        require(not device or device.connected, "the device's line connected")
        before = [count(result, f"B{n}.TXT") for n in range(READS)]
        after = [count(result, f"A{n}.TXT") for n in range(READS)]
        installed, later = count(result, "CA.TXT"), count(result, "CL.TXT")
        figures = f"driver count, tick: before the reads {before}, after them {after}, later {later}"
        expect_equal(f"exit codes ({figures})", [result.runx(f"R{n}").rc for n in range(READS)], [1] * READS)
        if setup.program == "CARDREAD.EXE":
            expect_equal("frames the terminal received", frame_names(terminal.received()),
                         frame_names(ALL_FRAMES * READS))
        def checks():
            expect_pace("before the first read", installed, before[0])
            for n in range(READS):
                expect_pace(f"during read {n + 1} ({figures})", before[n], after[n])
            expect_pace(f"after the last read ({figures})", after[-1], later)

        if device:
            paced(device, checks)
        expect_equal("driver calls with its IRQ level ended already, after each read and later",
                     [unended(result, f"A{n}.TXT") for n in range(READS)] + [unended(result, "CL.TXT")],
                     [0] * (READS + 1))
        expect_state("PC after the reads", without_line_settings(result.pcstate("AFTER"), setup.read),
                     without_line_settings(result.pcstate("BEFORE"), setup.read))
        expect_state("PC after the driver's removal",
                     without_line_settings(result.pcstate("REMOVED"), setup.read, setup.driver),
                     without_line_settings(result.pcstate("CLEAN"), setup.read, setup.driver))

    return case


def fast_device_case(program, args):
    """The device starts when SERPING sends a byte on COM3 (2 s before the
    first read) and sends FAST_BYTES; after the last it sends a byte on
    COM3, and SERDONE ends the wait once that has come and SERDRV's count
    holds still (the device's own pace decides when, not the PC's ticks).
    SERDRV's final count against the bytes sent gives the bytes lost."""
    def case():
        batch = ["SERDRV.COM 1", "SERCOUNT.COM CA.TXT", "SERPING.COM 3 G"]
        for n in range(READS):
            batch += [f"SERCOUNT.COM B{n}.TXT", runx(f"R{n}", program, args), f"SERCOUNT.COM A{n}.TXT"]
        batch += [runx("DONE", "SERDONE.COM", f"3 {DONE_TICKS}"), "SERCOUNT.COM CL.TXT", "SERDRV.COM U"]
        with SteadySender(interval=FAST_INTERVAL, options=FAST_DEVICE_OPTIONS, start_line=True,
                          count=FAST_BYTES) as device, \
                Kvkterm(connect_timeout=60) as terminal:
            result = run(programs=[program, *DRIVER_PROGRAMS, "SERPING.COM", "SERDONE.COM"], batch=batch,
                         serial=[device.serial, terminal.serial, device.line_serial, SERIAL_DUMMY], cycles=CYCLES,
                         timeout=60)
        assert not result.timed_out, "session timed out"
        require(device.connected, "the device's line never connected")
        names = ["CA.TXT", *(f"{w}{n}.TXT" for n in range(READS) for w in "BA"), "CL.TXT"]
        counts = {name: count(result, name) for name in names}
        lost = {name: overruns(result, name) for name in names}
        lag = f"the device's largest lag {device.largest_lag * 1000:.1f} ms"
        figures = ", ".join(f"{name[:-4]} count {counts[name][0]} tick {counts[name][1]} overruns {lost[name]}"
                            for name in names) + f"; the device sent {device.sent}, {lag}"
        expect_equal(f"exit codes ({figures})", [result.runx(f"R{n}").rc for n in range(READS)], [1] * READS)
        if program == "CARDREAD.EXE":
            expect_equal("frames the terminal received", frame_names(terminal.received()),
                         frame_names(ALL_FRAMES * READS))
        require(counts["CA.TXT"][0] == 0 and device.done,
                f"the device sent between the first and the last count ({figures})")
        require(result.runx("DONE").rc == 0,
                f"the device's last byte and its end on COM3 within {DONE_TICKS} ticks (SERDONE exit code"
                f" {result.runx('DONE').rc}; {figures})")
        per_tick = TICK_SECONDS / FAST_INTERVAL
        paced(device, lambda: [expect_pace(f"during read {n + 1} ({figures})", counts[f"B{n}.TXT"],
                                           counts[f"A{n}.TXT"], per_tick) for n in range(READS)])
        during = [lost[f"A{n}.TXT"] - lost[f"B{n}.TXT"] for n in range(READS)]
        expect_equal(f"overruns of the device's UART during each read ({figures})", during, [0] * READS)
        expect_equal(f"bytes the device lost ({figures})", device.sent - counts["CL.TXT"][0], 0)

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


def nested_in_irq5_case(at_default):
    """SERDRV on COM1 and CARDREAD on COM3 share IRQ4; NESTIRQ's device on
    COM2, jumpered to IRQ5 (DOSBox's irq: option), interrupts every 20 ms
    and its handler works 4 ms with interrupts enabled, so CARDREAD's IRQ4
    nests into it. IRQ4's end of interrupt must end IRQ4: one more (ours
    and the driver's) would end IRQ5 under NESTIRQ's handler.

    With `at_default`, ATDEFLT stands at the end of SERDRV's chain as an AT
    BIOS's default handler: what SERDRV's UART did not raise, it ends after
    it masked every level in service, IRQ5 too when ours nested into it.
    IRQ5's device must still interrupt after the reads, and the 8259's mask
    be as found."""
    def case():
        # QEMU's 8259 keeps edges latched that no UART holds up any more: one
        # of SeaBIOS's port probe on IRQ4, masked since the boot, and those of
        # bytes that piled up before a driver read them, a byte per read.
        # Each comes as an interrupt with nothing pending, which the AT
        # default would mask for good, CARDREAD or not. So SERDRV is
        # installed and removed once to hand the first to the BIOS's own
        # default, and its device starts only once SERDRV is there (SERPING).
        installs = ["SERDRV.COM 1", "SERDRV.COM U", "ATDEFLT.COM 4"] if at_default else []
        installs += ["SERDRV.COM 1", "NESTIRQ.COM 2 5"]
        installs += ["SERPING.COM 4 G"] if at_default else ["WAITTICK.COM 4"]
        batch = [f"SETUART.COM 3 {PRESET_DIVISOR} {PRESET_LCR} {PRESET_MCR}", *installs,
                 pcstate("BEFORE", plain_read=True),
                 *(runx(f"R{n}", "CARDREAD.EXE", f"{KEY} 3") for n in range(READS)),
                 runx("N0", "NESTIRQ.COM", "R"), f"WAITTICK.COM {LATER_TICKS}", runx("N", "NESTIRQ.COM", "R"),
                 *([runx("AT", "ATDEFLT.COM", "R")] if at_default else []), "SERCOUNT.COM CL.TXT",
                 pcstate("AFTER", plain_read=True)]
        with SteadySender(start_line=at_default) as device, SteadySender() as irq5_device, \
                Kvkterm(connect_timeout=60) as terminal:
            serial = [device.serial, irq5_device.serial + " irq:5", terminal.serial,
                      device.line_serial or SERIAL_DUMMY]
            result = run(programs=["CARDREAD.EXE", "NESTIRQ.COM", "ATDEFLT.COM", "SERPING.COM", *DRIVER_PROGRAMS],
                         batch=batch, serial=serial, cycles=CYCLES, timeout=60)
        assert not result.timed_out, "session timed out"
        after_reads, nested = (parse_key_values(result.runx(tag).stdout) for tag in ("N0", "N"))
        at = parse_key_values(result.runx("AT").stdout) if at_default else {}
        figures = (f"IRQ5 handler after the reads {after_reads}, later {nested}, AT default {at},"
                   f" driver {parse_key_values(result.file('CL.TXT'))}")
        expect_equal(f"exit codes ({figures})", [result.runx(f"R{n}").rc for n in range(READS)], [1] * READS)
        require(int(after_reads["calls"]) >= 50, f"IRQ5's device interrupted often during the reads ({figures})")
        if at_default:
            require(int(at["nested"]) > 0, f"the AT default masked IRQ5 under ours at least once ({figures})")
        expect_equal(f"IRQ5 handler's level ended under it ({figures})", int(nested["unended"]), 0)
        expect_equal(f"driver calls with its IRQ level ended already ({figures})", unended(result, "CL.TXT"), 0)
        later = int(nested["calls"]) - int(after_reads["calls"])
        least = LEAST_PACE * BYTES_PER_TICK * (LATER_TICKS - 1)
        if later < least:
            raise AssertionError(f"IRQ5's handler ran {later} times in the {LATER_TICKS} ticks after the reads,"
                                 f" at least {least:.0f} expected ({figures})")
        expect_state("PC after the reads", without_line_settings(result.pcstate("AFTER"), 3),
                     without_line_settings(result.pcstate("BEFORE"), 3))

    return case


SLOW_DRIVER_INTERVAL = 0.002  # seconds between the bytes of the slow driver's device
SLOW_DRIVER_CLOCKS = 0x2CC  # its handler's work: 0.6 ms of the timer's clock


def reply_during_slow_driver_without_overrun():
    """SERDRV on COM1 and CARDREAD on COM3 share IRQ4. SERDRV's device sends
    a byte every 2 ms, and SERDRV's handler works 0.6 ms with interrupts off
    before it takes the byte, so the first byte of many a reply reaches
    CARDREAD's UART while that handler runs, with the line up for COM1's
    byte: no new edge for it (DOSBox's 8259 drops COM3's request when
    COM1's read lowers IRQ4). COM3's nullmodem has rxdelay:1: its UART
    overruns as an 8250 without FIFO does once a byte has waited unread a
    millisecond, so each following byte of such a reply would be lost until
    the next wait step. Three reads must pass with every frame sent once,
    and SERDRV's device must keep its pace meanwhile. DOSBox only: rxdelay
    is its own."""
    batch = [f"SETUART.COM 3 {PRESET_DIVISOR} {PRESET_LCR} {PRESET_MCR}",
             f"SERDRV.COM 1 4 {SLOW_DRIVER_CLOCKS:X}", f"WAITTICK.COM {SETTLE_TICKS}"]
    for n in range(READS):
        batch += [f"SERCOUNT.COM B{n}.TXT", runx(f"R{n}", "CARDREAD.EXE", f"{KEY} 3"), f"SERCOUNT.COM A{n}.TXT"]
    with SteadySender(interval=SLOW_DRIVER_INTERVAL) as device, Kvkterm(connect_timeout=60) as terminal:
        result = run(programs=["CARDREAD.EXE", *DRIVER_PROGRAMS], batch=batch,
                     serial=[device.serial, SERIAL_DUMMY, terminal.serial + " rxdelay:1", SERIAL_DUMMY],
                     cycles=CYCLES, timeout=60)
    assert not result.timed_out, "session timed out"
    require(device.connected, "the device's line never connected")
    before = [count(result, f"B{n}.TXT") for n in range(READS)]
    after = [count(result, f"A{n}.TXT") for n in range(READS)]
    figures = f"driver count, tick: before the reads {before}, after them {after}"
    expect_equal(f"exit codes ({figures})", [result.runx(f"R{n}").rc for n in range(READS)], [1] * READS)
    expect_equal("frames the terminal received", frame_names(terminal.received()), frame_names(ALL_FRAMES * READS))
    for n in range(READS):
        expect_pace(f"during read {n + 1} ({figures})", before[n], after[n], TICK_SECONDS / SLOW_DRIVER_INTERVAL)


CASES = [
    *(Case(setup.name, driver_case(setup), setup.pcs, setup.xfail) for setup in SETUPS),
    Case("driver_same_irq_read_nested_in_irq5", nested_in_irq5_case(False), DOSBOX),
    Case("driver_same_irq_read_nested_in_irq5_behind_at_default", nested_in_irq5_case(True), BOTH),
    Case("fast_device_without_fifo_loses_nothing", fast_device_case("CARDREAD.EXE", f"{KEY} 2"), DOSBOX),
    Case("fast_device_reference_without_cardread", fast_device_case("ECHOEXIT.COM", "1"), DOSBOX),
    Case("reply_during_slow_driver_without_overrun", reply_during_slow_driver_without_overrun, DOSBOX),
    Case("driver_installs_once_and_removes_cleanly", driver_installs_once_and_removes_cleanly, BOTH),
]
