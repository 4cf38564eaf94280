// Kept apart so that a program without a receive handler links without it.
#include "platform/interrupts.h"
#include "platform/io.h"
#include "platform/pic.h"
#include "platform/sim/machine.h"
#include "platform/uart.h"

FarPointer ReceiveInterruptEntry(uint8_t vector, uint16_t identificationPort, FarPointer previous,
                                 AfterOurs after) {
  // Where the program's code segment would hold the two entry stubs.
  const FarPointer entry{static_cast<uint16_t>(vector == Pic::IRQ3_VECTOR ? 0x0123 : 0x0145),
                         0x1A2B};
  sim::Machine& machine = sim::Machine::Current();
  // As the DOS entry does: one read of the UART's IIR, then either a far
  // jump to the previous handler, or the handler and then what `after` says.
  machine.RegisterEntry(entry, [identificationPort, previous, after] {
    sim::Machine& current = sim::Machine::Current();
    if (ReadPort(identificationPort) & Uart::IIR_NO_PENDING) {
      current.RunHandler(previous);
      return;
    }
    ReceiveInterrupt();
    if (after != AfterOurs::OnToPrevious) WritePort(Pic::COMMAND, Pic::EOI);
    if (after != AfterOurs::End) current.RunHandler(previous);
  });
  return entry;
}
