#include "platform/dos/dos.h"
#include "platform/interrupts.h"

extern "C" char DosReceiveInterruptEntry[];  // receive_entry.S

FarPointer ReceiveInterruptEntry() {
  return FarPointer{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(DosReceiveInterruptEntry)),
                    dos::CodeSegment()};
}
