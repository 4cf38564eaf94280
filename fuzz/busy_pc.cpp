#include "fuzz/busy_pc.h"

#include "fuzz/invariant.h"
#include "platform/pic.h"

namespace {

// Bits of the PC byte.
constexpr uint8_t FIFO_ON = 0x01;
constexpr uint8_t TRIGGER_SHIFT = 1;  // 2 bits: FCR bits 7-6
constexpr uint8_t LINE_UNMASKED = 0x08;
constexpr uint8_t RECEIVE_INTERRUPT_ON = 0x10;
constexpr uint8_t OUT2_UP = 0x20;
constexpr uint8_t MODEM_LINES_UP = 0x40;
constexpr uint8_t OTHER_DEVICE = 0x80;
// Bits of the device byte, when there is one.
constexpr uint8_t DEVICE_PORT_BITS = 0x03;  // which UART, counted past CARDREAD's
constexpr uint8_t DEVICE_PERIOD_SHIFT = 2;  // 3 bits: 3 ms to 24 ms between bytes
constexpr uint8_t DEVICE_FIFO = 0x20;

constexpr sim::Nanos DEVICE_SENDS_FOR = 30 * sim::SECOND;  // past any read
constexpr sim::Nanos AFTER_THE_READ = 500 * sim::MILLISECOND;
constexpr FarPointer DRIVER_ENTRY{0x0100, 0x0900};

uint8_t MaskBit(const sim::Uart8250& uart) { return static_cast<uint8_t>(1u << uart.irq()); }

}  // namespace

// One byte at a time, its event receiving it and scheduling the next, so
// that the machine's event list stays short.
void BusyPc::SendFrom(sim::Nanos at) {
  if (at >= DEVICE_SENDS_FOR) return;
  machine_.Schedule(at, [this, at] {
    deviceUart_->ReceiveNow(0x5A);
    ++deviceBytes_;
    SendFrom(at + period_);
  });
}

BusyPc::Found BusyPc::Of(const sim::Uart8250& uart) {
  return {uart.lcr(),     uart.ier(),         uart.mcr(),
          uart.divisor(), uart.fifoEnabled(), uart.triggerLevel()};
}

BusyPc::BusyPc(sim::Machine& machine, FuzzInput& input, sim::Uart8250* uart)
    : machine_(machine), uart_(uart) {
  const uint8_t pc = input.Byte();
  const uint8_t device = (pc & OTHER_DEVICE) ? input.Byte() : 0;
  if (uart_) {
    if (pc & FIFO_ON) {
      uart_->SetFcrDirect(static_cast<uint8_t>(((pc >> TRIGGER_SHIFT) & 3) << 6 | 0x01));
    }
    const uint8_t mcr =
        static_cast<uint8_t>(((pc & OUT2_UP) ? 0x08 : 0) | ((pc & MODEM_LINES_UP) ? 0x03 : 0));
    uart_->SetRegistersDirect(uart_->lcr(), uart_->divisor(),
                              (pc & RECEIVE_INTERRUPT_ON) ? 0x01 : 0x00, mcr);
    if (pc & LINE_UNMASKED) {
      machine_.pic().SetImrDirect(machine_.pic().imr() & static_cast<uint8_t>(~MaskBit(*uart_)));
    }
  }
  if (pc & OTHER_DEVICE) {
    // The n-th standard UART after CARDREAD's, if the PC has another one.
    static constexpr uint16_t BASES[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    int first = 0;
    while (first < 4 && (!uart_ || BASES[first] != uart_->base())) ++first;
    for (int step = 1; step <= 4 && !deviceUart_; ++step) {
      sim::Uart8250* candidate =
          machine_.UartAt(BASES[(first + step + (device & DEVICE_PORT_BITS)) % 4]);
      if (candidate && candidate != uart_) deviceUart_ = candidate;
    }
    if (deviceUart_) {
      if (device & DEVICE_FIFO) deviceUart_->SetFcrDirect(0x81);
      driver_ = std::make_unique<sim::ResidentDriver>(machine_, *deviceUart_, DRIVER_ENTRY);
      driver_->Install();
      period_ = (3 + 3 * ((device >> DEVICE_PERIOD_SHIFT) & 7)) * sim::MILLISECOND;
      SendFrom(period_);
    }
  }
  for (int n = 0; n < 4; ++n) {
    static constexpr uint16_t BASES[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    sim::Uart8250* each = machine_.UartAt(BASES[n]);
    if (each) found_.emplace_back(each, Of(*each));
  }
}

void BusyPc::CheckAfterRun() {
  for (const auto& [uart, found] : found_) {
    const Found now = Of(*uart);
    Require(now.ier == found.ier && now.mcr == found.mcr, "a UART's IER or MCR not as found");
    Require(now.fifo == found.fifo && now.trigger == found.trigger, "a UART's FIFO changed");
    if (uart == uart_) {
      Require(now.lcr == 0x1B && now.divisor == 12, "line not at 9600 8E1");
    } else {
      Require(now.lcr == found.lcr && now.divisor == found.divisor,
              "a UART that is not CARDREAD's was changed");
    }
  }
  if (!driver_) return;
  Require(machine_.vector(static_cast<uint8_t>(0x08 + deviceUart_->irq())) == DRIVER_ENTRY,
          "the resident driver's vector not restored");
  // On a line of its own the device keeps being served: every byte it
  // received is taken, or was lost to an overrun while CARDREAD held
  // interrupts off to send a frame, or still waits in its FIFO below the
  // trigger level for the time-out; and those that come in the half second
  // after the read (more than a FIFO holds) are taken. On CARDREAD's line
  // only the PC's state is checked: both UARTs drive one edge-triggered
  // line, and a byte that reaches one of them while the other's handler is
  // still draining (after ours has looked, before the line falls) leaves
  // the line up with no edge to come, for both. Our entry calls the other
  // driver after each of our interrupts, which covers bytes waiting at both
  // at once, but not that window of a few microseconds.
  if (uart_ && deviceUart_->irq() == uart_->irq()) return;
  const sim::Nanos readEnd = machine_.now();
  const int takenDuringRead = driver_->bytes();
  machine_.Advance(AFTER_THE_READ);
  int sentDuringRead = 0, sentAfter = 0;
  // The device's bytes came one period apart, the first after one period.
  for (int sent = 1; sent <= deviceBytes_; ++sent) {
    const sim::Nanos at = static_cast<sim::Nanos>(sent) * period_;
    if (at <= readEnd) {
      ++sentDuringRead;
    } else if (at <= machine_.now()) {
      ++sentAfter;
    }
  }
  const int waiting = static_cast<int>(deviceUart_->waiting());
  Require(driver_->bytes() + deviceUart_->overruns() + waiting == sentDuringRead + sentAfter,
          "the other device has bytes that nobody takes");
  Require(driver_->bytes() - takenDuringRead + waiting >= sentAfter,
          "the other device gets nothing after the read");
}
