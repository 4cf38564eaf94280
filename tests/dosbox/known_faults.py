"""Faults of the programs that one PC shows and the other hides, each the
reason of an expected failure (Case.xfail) until it is fixed: then the
case passes, run_tests reports XPASS and fails the run, and the mark goes.

QEMU with SeaBIOS leaves the 8254's channel 0 in mode 2 (DOSBox: mode 3):
the millisecond wait holds in either, see test_timer.
(Its UARTs come up with MCR 08h, DOSBox's with 00h: the teardown puts back
either. A 16550A FIFO left on by an earlier program, trigger level 1 or 14,
with junk waiting in it or not, was tried on both PCs: the read works, see
test_cardread.)

Interrupts of another serial device's driver that CARDREAD's entry takes for
its own (test_resident_driver): on DOSBox, whose serial ports often get
their bytes in the same millisecond, in nearly every read with the device
on IRQ3 and CARDREAD's UART on IRQ4 or both on IRQ4. On QEMU also with the
device on IRQ4 and CARDREAD's UART on IRQ3 (COM1 and COM2), in about half
of the sessions of three reads: an interrupt that reaches CARDREAD's IRQ4
entry while a byte of its own UART waits is taken for its own. The entry
tells interrupts apart by its UART's IIR alone, whatever line they came
on."""

OTHER_DEVICE_ON_IRQ3_LOST = ("an IRQ3 interrupt of another device that comes while CARDREAD's UART (on IRQ4) has"
                             " a byte waiting is taken for CARDREAD's: its entry serves its own UART and sends the"
                             " EOI, the device's UART keeps its interrupt up, and its driver never hears again")
SHARED_IRQ_DEVICE_LOST = ("with another device's UART on CARDREAD's IRQ line, an interrupt that finds both with"
                          " bytes waiting (one edge for both) serves CARDREAD's only: the device's UART keeps its"
                          " interrupt up, and its driver never hears again")
