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

// What an interrupt entry does once ReceiveInterrupt has served our UART.
enum class AfterOurs : uint8_t {
  // Sends the end of interrupt and returns with IRET: a line of ours alone.
  End = 0,
  // Sends the end of interrupt, then calls `previous` as the interrupt would
  // (its device on our shared line may be waiting too, and the line rose
  // once for both), then returns. Whatever that handler does then, the
  // interrupt has ended: no handler down its chain sees it still in
  // service.
  EndThenPrevious = 1,
  // Far-jumps to `previous` with the frame as it came, and that handler
  // ends the interrupt: a line of another device, which our adapter may
  // share, where our UART being pending says nothing about that device.
  OnToPrevious = 2,
};

// Address to put into `vector` so that an interrupt runs ReceiveInterrupt
// when the UART's interrupt identification register at `identificationPort`
// has bit 0 clear (an interrupt pending), then does `after`; otherwise it
// goes on to `previous`, the vector's handler before, with its frame
// untouched and no end of interrupt: the device that did interrupt is that
// handler's. There is one entry for vector 0Bh and one for every other
// vector; both look at the UART of the latest call.
FarPointer ReceiveInterruptEntry(uint8_t vector, uint16_t identificationPort, FarPointer previous,
                                 AfterOurs after);
