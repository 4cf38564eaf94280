/*
 * Plays another serial driver in the simulated machine: Install saves the handler in the vector of
 * the UART's IRQ and puts this driver's entry there, and Interrupt then empties the UART or hands
 * over to the saved handler. Remove restores what Install saved, so Install must have run first.
 */
#include "platform/sim/resident_driver.h"

#include "platform/pic.h"
#include "platform/sim/machine.h"
#include "platform/sim/uart8250.h"
#include "platform/uart.h"

namespace sim {

namespace {
// A driver's own loop is bounded like ours: no source can hold it for good.
constexpr int MOST_BYTES_PER_INTERRUPT = 64;
}  // namespace

ResidentDriver::ResidentDriver(Machine& machine, Uart8250& uart, FarPointer entry)
    : machine_(machine), uart_(uart), entry_(entry) {
  machine_.RegisterEntry(entry_, [this] { Interrupt(); });
}

namespace {
// IRQ0-7 use vectors 08h-0Fh: IRQ4 gives 0Ch.
uint8_t Vector(const Uart8250& uart) { return static_cast<uint8_t>(0x08 + uart.irq()); }
}  // namespace

void ResidentDriver::Install() {
  const uint16_t base = uart_.base();
  // Interrupts stay off until vector, UART and mask agree, so none arrives with the port half set
  // up.
  machine_.Cli();
  previous_ = machine_.GetVector(Vector(uart_));
  machine_.SetVector(Vector(uart_), entry_);
  machine_.PortWrite(static_cast<uint16_t>(base + Uart::IER), Uart::IER_RDA);
  machine_.PortWrite(static_cast<uint16_t>(base + Uart::MCR),
                     Uart::MCR_OUT2 | Uart::MCR_RTS | Uart::MCR_DTR);
  const uint8_t imr = machine_.PortRead(Pic::IMR);
  machine_.PortWrite(Pic::IMR, static_cast<uint8_t>(imr & ~(1u << uart_.irq())));
  machine_.Sti();
}

void ResidentDriver::Remove() {
  machine_.Cli();
  const uint8_t imr = machine_.PortRead(Pic::IMR);
  machine_.PortWrite(Pic::IMR, static_cast<uint8_t>(imr | (1u << uart_.irq())));
  machine_.PortWrite(static_cast<uint16_t>(uart_.base() + Uart::IER), 0x00);
  machine_.SetVector(Vector(uart_), previous_);
  machine_.Sti();
}

void ResidentDriver::Interrupt() {
  ++interrupts_;
  const uint16_t base = uart_.base();
  if (machine_.PortRead(static_cast<uint16_t>(base + Uart::IIR)) & Uart::IIR_NO_PENDING) {
    ++passedOn_;
    machine_.RunHandler(previous_);
    return;
  }
  for (int n = 0; n < MOST_BYTES_PER_INTERRUPT; ++n) {
    // Reading LSR clears OE, so each overrun is counted once, even on the pass that finds no data
    // and ends the loop.
    const uint8_t status = machine_.PortRead(static_cast<uint16_t>(base + Uart::LSR));
    if (status & Uart::LSR_OE) ++overruns_;
    if (!(status & Uart::LSR_DR)) break;
    machine_.PortRead(static_cast<uint16_t>(base + Uart::RBR));
    ++bytes_;
  }
  // Only this path sends the EOI; an interrupt passed on leaves it to the previous handler.
  machine_.PortWrite(Pic::COMMAND, Pic::EOI);
}

}  // namespace sim
