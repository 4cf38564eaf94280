// Kept apart so that a program without a receive handler links without it.
#include "platform/interrupts.h"
#include "platform/sim/machine.h"

FarPointer ReceiveInterruptEntry() {
  // Where the program's code segment would hold the entry stub.
  const FarPointer entry{0x0123, 0x1A2B};
  sim::Machine::Current().RegisterEntry(entry, &ReceiveInterrupt);
  return entry;
}
