"""Faults of the programs that one PC shows and the other hides, each the
reason of an expected failure (Case.xfail) until it is fixed: then the
case passes, run_tests reports XPASS and fails the run, and the mark goes.

QEMU with SeaBIOS leaves the 8254's channel 0 in mode 2 (DOSBox: mode 3):
the millisecond wait holds in either, see test_timer.
(Its UARTs come up with MCR 08h, DOSBox's with 00h: the teardown puts back
either. A 16550A FIFO left on by an earlier program, trigger level 1 or 14,
with junk waiting in it or not, was tried on both PCs: the read works, see
test_cardread.)

Interrupts of another serial device's driver on CARDREAD's own IRQ line that
its entry takes for its own (test_resident_driver): on DOSBox, whose serial
ports often get their bytes in the same millisecond, in nearly every read
with both on IRQ4. On the other line (the device on IRQ3 and CARDREAD's UART
on IRQ4, or the other way round, where QEMU showed it too) the entry passes
the interrupt on after a byte of its own, and the device's driver keeps
hearing."""

SHARED_IRQ_DEVICE_LOST = ("with another device's UART on CARDREAD's IRQ line, an interrupt that finds both with"
                          " bytes waiting (one edge for both) serves CARDREAD's only: the device's UART keeps its"
                          " interrupt up, and its driver never hears again")
