"""CARDREAD's serial line (its Serial driver inside SERTEST) on both PCs, with
COM2 bridged by nullmodem to a TCP peer: frames on the wire, replies through
the receive interrupt, the no-reply wait, and the machine state the line
leaves behind; and on DOSBox a frame at 300 baud (SENDTEST) that outlasts
the transmit budget."""

import socket
import time

from runner.case import BOTH, Case, expect_equal, expect_state
from pcs.session import SERIAL_DISABLED, SERIAL_DUMMY, TcpPeer, pcstate, run, runx
from peers.terminal import RESYNCH, SELECT_FILE

RESYNCH_RESPONSE = bytes.fromhex("21 E0 00 C1")
PROGRAMS = ["SERTEST.EXE", "SETUART.COM"]
# COM2 at 2400 baud, 7N1 before the run: the line must be reprogrammed to
# 9600 8E1 (divisor 000C, LCR 1B); MCR stays 00 since closing clears it.
PRESET = "SETUART.COM 2 0030 02 00"
FRAME_SECONDS = 4 * 11 / 9600


def receive_frames(connection, count, size=4):
    """Read `count` frames of `size` bytes; returns [(arrival time, bytes)]
    with the time of each frame's first byte."""
    frames, pending, first = [], b"", None
    while len(frames) < count:
        chunk = connection.recv(64)
        if not chunk:
            break
        if not pending:
            first = time.monotonic()
        pending += chunk
        while len(pending) >= size and len(frames) < count:
            frames.append((first, pending[:size]))
            pending = pending[size:]
            first = time.monotonic() if pending else None
    return frames, pending


def read_until_closed(connection):
    connection.settimeout(30)
    data = b""
    while True:
        try:
            chunk = connection.recv(64)
        except socket.timeout:
            return data
        if not chunk:
            return data
        data += chunk


def sertest(serial, exchanges, cycles=3000, port=2):
    return run(
        programs=PROGRAMS,
        serial=serial,
        cycles=cycles,
        batch=[PRESET, pcstate("BEFORE"), runx("R", "SERTEST.EXE", f"{port} {exchanges}"), pcstate("AFTER")],
    )


def expect_line_restored(result):
    before, after = result.pcstate("BEFORE"), result.pcstate("AFTER")
    expect_equal("COM2 preset", (before["com2_divisor"], before["com2_lcr"]), ("0030", "02"))
    # Vectors, 8259 mask, IER and MCR back as found; the line format stays.
    expect_state("machine state after SERTEST", after, dict(before, com2_divisor="000C", com2_lcr="1B"))


def replies_arrive_through_receive_interrupt():
    # Three exchanges: each reply must be counted afresh, so a count or
    # transmitter-empty flag not reset between exchanges shows.
    got = {}

    def terminal(connection):
        connection.settimeout(20)
        got["frames"] = []
        for _ in range(3):
            frames, rest = receive_frames(connection, 1)
            got["frames"] += [f for _, f in frames] + ([rest] if rest else [])
            if not frames:
                return
            connection.sendall(RESYNCH_RESPONSE)
        got["after"] = read_until_closed(connection)

    with TcpPeer(terminal) as peer:
        result = sertest([SERIAL_DUMMY, peer.serial], 3)
    r = result.runx("R")
    expect_equal("frames on the wire", got.get("frames"), [RESYNCH] * 3)
    expect_equal("nothing more sent", got.get("after"), b"")
    expect_equal("stdout", r.stdout, b"count 4: 21 E0 00 C1 \r\n" * 3)
    expect_equal("exit code", r.rc, 0)
    expect_line_restored(result)


def silent_peer_waits_full_time():
    got = {}

    def terminal(connection):
        connection.settimeout(20)
        got["frames"], got["rest"] = receive_frames(connection, 2)
        got["after"] = read_until_closed(connection)

    with TcpPeer(terminal) as peer:
        result = sertest([SERIAL_DUMMY, peer.serial], 2)
    r = result.runx("R")
    expect_equal("frames on the wire", [f for _, f in got["frames"]], [RESYNCH] * 2)
    expect_equal("nothing more sent", got["rest"] + got["after"], b"")
    expect_equal("stdout", r.stdout, b"count other: 00 00 00 00 \r\n" * 2)
    expect_equal("exit code", r.rc, 1)
    wait = got["frames"][1][0] - got["frames"][0][0] - FRAME_SECONDS
    if not 1.3 <= wait <= 1.8:
        raise AssertionError(f"no-reply wait {wait:.3f} s, expected about 1.5 s")
    expect_line_restored(result)


def absent_com2_sends_nothing():
    # The peer sits on COM1: a driver that fell back to another port, or
    # touched a UART at all, shows on the wire or in the state dump.
    got = {}

    def terminal(connection):
        got["data"] = read_until_closed(connection)

    with TcpPeer(terminal) as peer:
        result = run(
            programs=PROGRAMS,
            serial=[peer.serial, SERIAL_DISABLED],
            cycles=3000,
            batch=["SETUART.COM 1 0030 02 00", pcstate("BEFORE"), runx("R", "SERTEST.EXE", "2 1"), pcstate("AFTER")],
        )
    r = result.runx("R")
    expect_equal("exit code", r.rc, 2)
    expect_equal("stdout", r.stdout, b"")
    expect_equal("sent on COM1", got["data"], b"")
    expect_equal("COM2 base", result.pcstate("BEFORE")["com2_base"], "0000")
    expect_state("machine state after SERTEST", result.pcstate("AFTER"), result.pcstate("BEFORE"))


def slow_line_gives_up_the_frame_once():
    # At 300 baud one byte takes 36.7 ms, fewer polls than a budget of 65535
    # (DOSBox takes about 3 us per poll at 3000 cycles); the 15-byte frame
    # takes 0.5 s, more than the whole budget. So the frame is given up once,
    # with the message, after a few of its bytes (7 here).
    got = {}

    def terminal(connection):
        got["data"] = read_until_closed(connection)

    with TcpPeer(terminal) as peer:
        result = run(programs=["SENDTEST.EXE"], serial=[SERIAL_DUMMY, peer.serial], cycles=3000,
                     batch=[runx("R", "SENDTEST.EXE", "2 300")])
    r = result.runx("R")
    expect_equal("stdout", r.stdout, b"TimeOut XMTRSR\r\n")
    expect_equal("exit code", r.rc, 0)
    sent = got["data"]
    if not 0 < len(sent) < len(SELECT_FILE) or sent != SELECT_FILE[:len(sent)]:
        raise AssertionError(f"sent {sent.hex(' ')}: expected the start of {SELECT_FILE.hex(' ')}, not all of it")


CASES = [
    Case("replies_arrive_through_receive_interrupt", replies_arrive_through_receive_interrupt, BOTH),
    # On QEMU a busy host sends serial bytes late: the wait is timed on DOSBox (see test_timer).
    # By the peer's clock, as test_timer's no-reply waits: alone, and run
    # again on a failure; no event can time a wait in which the PC sends nothing.
    Case("silent_peer_waits_full_time", silent_peer_waits_full_time, alone=True),
    Case("absent_com2_sends_nothing", absent_com2_sends_nothing, BOTH),
    # DOSBox only: QEMU's UART sends each byte at once, whatever the divisor.
    Case("slow_line_gives_up_the_frame_once", slow_line_gives_up_the_frame_once),
]
