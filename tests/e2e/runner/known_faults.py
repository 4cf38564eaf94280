"""Faults of the programs that one PC shows and the other hides, each the
reason of an expected failure (Case.xfail) until it is fixed: then the
case passes, run_tests reports XPASS and fails the run, and the mark goes.

QEMU with SeaBIOS leaves the 8254's channel 0 in mode 2 (DOSBox: mode 3):
the millisecond wait holds in either, see test_timer.
(Its UARTs come up with MCR 08h, DOSBox's with 00h: the teardown puts back
either. A 16550A FIFO left on by an earlier program, trigger level 1 or 14,
with junk waiting in it or not, was tried on both PCs: the read works, see
test_cardread.)

Another serial device's driver gets its interrupts while CARDREAD reads, on
either PC and on either line (test_resident_driver): CARDREAD's entry passes
an interrupt on after a byte of its own on the other device's line, and on
its own line when another driver had unmasked it. (DOSBox's serial ports
often get their bytes in the same millisecond, so an entry that serves one
UART per interrupt shows there at once.)"""
