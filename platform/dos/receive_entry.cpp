// What the interrupt entries of receive_stub.S read (our UART's IIR port,
// and per vector the previous handler and what to do after ours), set by
// ReceiveInterruptEntry, which hands out the entry for a vector.
#include "platform/dos/dos.h"
#include "platform/interrupts.h"
#include "platform/pic.h"

// receive_stub.S reads these through CS, the entries' only segment of ours.
extern "C" {
extern char DosReceiveEntry0B[];
extern char DosReceiveEntry0C[];
uint16_t DosReceiveIdentificationPort;
FarPointer DosReceivePrevious[2];  // vector 0Bh's, vector 0Ch's
uint8_t DosReceiveAfter[2];        // AfterOurs as it is: 0 End, 1 PreviousThenEnd, 2 OnToPrevious
}

FarPointer ReceiveInterruptEntry(uint8_t vector, uint16_t identificationPort, FarPointer previous,
                                 AfterOurs after) {
  const int slot = vector == Pic::IRQ3_VECTOR ? 0 : 1;
  DosReceiveIdentificationPort = identificationPort;
  DosReceivePrevious[slot] = previous;
  DosReceiveAfter[slot] = static_cast<uint8_t>(after);
  const char* entry = slot == 0 ? DosReceiveEntry0B : DosReceiveEntry0C;
  return FarPointer{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(entry)), dos::CodeSegment()};
}
