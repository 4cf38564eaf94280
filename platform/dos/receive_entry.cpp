#include "platform/dos/dos.h"
#include "platform/interrupts.h"
#include "platform/pic.h"

// receive_stub.S reads these through CS, the entries' only segment of ours.
extern "C" {
extern char DosReceiveIrq3Entry[];
extern char DosReceiveOtherEntry[];
uint16_t DosReceiveIdentificationPort;
FarPointer DosReceivePrevious[2];  // vector 0Bh's, the other vector's
}

FarPointer ReceiveInterruptEntry(uint8_t vector, uint16_t identificationPort, FarPointer previous) {
  const bool irq3 = vector == Pic::IRQ3_VECTOR;
  DosReceiveIdentificationPort = identificationPort;
  DosReceivePrevious[irq3 ? 0 : 1] = previous;
  const char* entry = irq3 ? DosReceiveIrq3Entry : DosReceiveOtherEntry;
  return FarPointer{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(entry)), dos::CodeSegment()};
}
