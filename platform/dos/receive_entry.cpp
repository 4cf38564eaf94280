#include "platform/dos/dos.h"
#include "platform/interrupts.h"
#include "platform/pic.h"

// receive_stub.S reads these through CS, the entries' only segment of ours.
extern "C" {
extern char DosReceiveIrq3Entry[];
extern char DosReceiveOtherEntry[];
uint16_t DosReceiveIdentificationPort;
FarPointer DosReceivePrevious[2];  // vector 0Bh's, the other vector's
uint8_t DosReceiveAfter[2];        // AfterOurs: 1 EndThenPrevious (bit 0), 2 OnToPrevious (bit 1)
}

FarPointer ReceiveInterruptEntry(uint8_t vector, uint16_t identificationPort, FarPointer previous,
                                 AfterOurs after) {
  const int slot = vector == Pic::IRQ3_VECTOR ? 0 : 1;
  DosReceiveIdentificationPort = identificationPort;
  DosReceivePrevious[slot] = previous;
  DosReceiveAfter[slot] = static_cast<uint8_t>(after);
  const char* entry = slot == 0 ? DosReceiveIrq3Entry : DosReceiveOtherEntry;
  return FarPointer{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(entry)), dos::CodeSegment()};
}
