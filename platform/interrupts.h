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
// runs it when the UART it was given reports an interrupt pending (and on
// our own line whatever the UART reports); it saves the interrupted
// code's registers, calls it with interrupts disabled and then ends the
// interrupt as `after` says (below), so the handler sends nothing to the
// 8259.
void ReceiveInterrupt();

// What an interrupt entry does once ReceiveInterrupt has served our UART.
// Each interrupt gets exactly one end of interrupt: a second non-specific
// one would end a lower-priority level that is in service below ours (a
// handler that had enabled interrupts again).
enum class AfterOurs : uint8_t {
  // Sends the end of interrupt and returns with IRET: a line of ours alone,
  // where `previous` is only the BIOS's handler. An interrupt that our UART
  // did not raise (an edge the 8259 kept latched after our bytes were taken)
  // is ended too, not handed to that handler, which may end nothing
  // (DOSBox's is a bare IRET) or mask the line.
  End = 0,
  // Calls `previous` as the interrupt would, with our level still in
  // service (its device on our shared line may be waiting too, and the
  // line rose once for both), then ends what is left; an interrupt that
  // our UART did not raise takes the same way. That driver's handler sends
  // the end of interrupt; if its UART had nothing, the call went down its
  // chain to the BIOS's handler. So afterwards, with interrupts disabled
  // again, the entry makes a new edge if our UART received meanwhile (IER
  // off and on), ends our level only if it is still in service, and
  // unmasks the levels that the call masked while they were in service (an
  // AT BIOS's handler masks them all, a lower one interrupted by ours too).
  PreviousThenEnd = 1,
  // Far-jumps to `previous` with the frame as it came, and that handler
  // ends the interrupt: a line of another device, which our adapter may
  // share, where our UART being pending says nothing about that device.
  OnToPrevious = 2,
};

// Address to put into `vector` so that an interrupt runs ReceiveInterrupt
// when the UART's interrupt identification register at `identificationPort`
// has bit 0 clear (an interrupt pending), then does `after`; otherwise,
// when `after` is OnToPrevious, it goes on to `previous`, the vector's
// handler before, with its frame untouched and no end of interrupt: the
// device that did interrupt is that handler's driver's, and it ends the
// interrupt. On our own line (End, PreviousThenEnd) it runs the handler and
// does `after` all the same.
// There is one entry for vector 0Bh (IRQ3) and one for vector 0Ch (IRQ4),
// which any other vector gets too; both look at the UART of the latest
// call.
FarPointer ReceiveInterruptEntry(uint8_t vector, uint16_t identificationPort, FarPointer previous,
                                 AfterOurs after);
