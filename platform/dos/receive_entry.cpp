#include "platform/dos/dos.h"
#include "platform/interrupts.h"
#include "platform/pic.h"

// receive_stub.S reads these through CS, the entries' only segment of ours.
extern "C" {
extern char DosReceiveIrq3Entry[];
extern char DosReceiveOtherEntry[];
uint16_t DosReceiveIdentificationPort;
FarPointer DosReceivePrevious[2];  // vector 0Bh's, the other vector's
uint8_t DosReceivePassOn[2];       // bit 0: on to the previous handler after ours too
}

FarPointer ReceiveInterruptEntry(uint8_t vector, uint16_t identificationPort, FarPointer previous,
                                 bool passOn) {
  const int slot = vector == Pic::IRQ3_VECTOR ? 0 : 1;
  DosReceiveIdentificationPort = identificationPort;
  DosReceivePrevious[slot] = previous;
  DosReceivePassOn[slot] = passOn ? 1 : 0;
  const bool irq3 = slot == 0;
  const char* entry = irq3 ? DosReceiveIrq3Entry : DosReceiveOtherEntry;
  return FarPointer{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(entry)), dos::CodeSegment()};
}
