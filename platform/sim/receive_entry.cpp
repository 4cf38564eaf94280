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
  // As on DOS: vector 0Bh's entry is IRQ3's, every other vector's IRQ4's.
  const uint8_t level = vector == Pic::IRQ3_VECTOR ? 3 : 4;
  sim::Machine& machine = sim::Machine::Current();
  // As the DOS entry does (receive_stub.S, which says why): one read of the
  // UART's IIR; nothing pending there goes on to the previous handler on
  // the other device's line, but on our own line runs the handler all the
  // same; then what `after` says.
  machine.RegisterEntry(entry, [identificationPort, previous, after, level] {
    sim::Machine& current = sim::Machine::Current();
    if ((ReadPort(identificationPort) & Uart::IIR_NO_PENDING) && after == AfterOurs::OnToPrevious) {
      current.RunHandler(previous);
      return;
    }
    ReceiveInterrupt();
    switch (after) {
      case AfterOurs::End:
        WritePort(Pic::COMMAND, Pic::EOI);
        break;
      case AfterOurs::PreviousThenEnd: {
        // What the call may mask: the levels unmasked and in service now.
        WritePort(Pic::COMMAND, Pic::OCW3_READ_ISR);
        const uint8_t inService = ReadPort(Pic::COMMAND);
        WritePort(Pic::COMMAND, Pic::OCW3_READ_IRR);
        const uint8_t mayMask = inService & static_cast<uint8_t>(~ReadPort(Pic::IMR));
        current.RunHandler(previous);
        current.Cli();  // a handler may return with IF set
        const uint16_t base = static_cast<uint16_t>(identificationPort - Uart::IIR);
        if (ReadPort(static_cast<uint16_t>(base + Uart::LSR)) & Uart::LSR_DR) {
          WritePort(static_cast<uint16_t>(base + Uart::IER), 0x00);
          WritePort(static_cast<uint16_t>(base + Uart::IER), Uart::IER_RDA);
        }
        WritePort(Pic::COMMAND, Pic::OCW3_READ_ISR);
        const uint8_t stillInService = ReadPort(Pic::COMMAND);
        WritePort(Pic::COMMAND, Pic::OCW3_READ_IRR);
        if (stillInService & (1u << level)) WritePort(Pic::COMMAND, Pic::EOI);
        const uint8_t imr = ReadPort(Pic::IMR);
        if (imr & mayMask) WritePort(Pic::IMR, static_cast<uint8_t>(imr & ~mayMask));
        break;
      }
      case AfterOurs::OnToPrevious:
        current.RunHandler(previous);
        break;
    }
  });
  return entry;
}
