// The processor's interrupt flag and the interrupt vector table.
#pragma once

#include <stdint.h>

struct FarPointer {
  uint16_t offset;
  uint16_t segment;
};

inline bool operator==(FarPointer a, FarPointer b) {
  return a.offset == b.offset && a.segment == b.segment;
}

// DisableInterrupts() and EnableInterrupts() (cli, sti) come from the back
// end's own header. Enabling is unconditional: a protected section always
// ends with interrupts enabled.
#include "cpu_io.h"

// Through DOS (int 21h, AH=35h and AH=25h).
FarPointer GetInterruptVector(uint8_t vector);
void SetInterruptVector(uint8_t vector, FarPointer handler);

// The program's receive interrupt handler. The platform's interrupt entry
// runs it only when the UART it was given reports an interrupt pending; it
// saves the interrupted code's registers, calls it with interrupts disabled
// and then ends the interrupt (below), so the handler sends nothing to the
// 8259.
void ReceiveInterrupt();

// Address to put into `vector` so that an interrupt runs ReceiveInterrupt
// when the UART's interrupt identification register at `identificationPort`
// has bit 0 clear (an interrupt pending), and otherwise goes on to
// `previous`, the vector's handler before, with its frame untouched and no
// end of interrupt: the device that did interrupt is that handler's. After
// ReceiveInterrupt the entry sends the end of interrupt and returns with
// IRET; with `passOn` (a vector of another device's line, which our adapter
// may share) it goes on to `previous` all the same instead, since that
// device may be waiting too, and its handler ends the interrupt. There is
// one entry for vector 0Bh and one for every other vector; both look at the
// UART of the latest call.
FarPointer ReceiveInterruptEntry(uint8_t vector, uint16_t identificationPort, FarPointer previous,
                                 bool passOn);
