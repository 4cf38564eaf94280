// Puts a Terminal on the far end of a simulated PC's UART: every byte the
// UART sends reaches the terminal at the time its stop bit is out, and each
// reply byte arrives at the UART one character time after the one before.
#pragma once

#include <memory>

#include "platform/sim/machine.h"
#include "platform/sim/uart8250.h"
#include "tools/kvkterm/t1/terminal.h"

namespace kvkterm {

class SimLink : public sim::SerialPeer {
 public:
  // Attaches itself to `uart`; detaches when destroyed.
  SimLink(sim::Machine& machine, sim::Uart8250& uart, Terminal& terminal);
  ~SimLink() override;
  SimLink(const SimLink&) = delete;
  SimLink& operator=(const SimLink&) = delete;

  void OnByteFromUart(uint8_t byte, sim::Nanos at) override;

  Terminal& terminal() { return terminal_; }
  // The terminal dropped the line; nothing more reaches the UART.
  bool hungUp() const { return terminal_.hungUp(); }

 private:
  void Deliver(const Transmission& transmission);
  void ScheduleStaleCheck();

  sim::Machine& machine_;
  sim::Uart8250& uart_;
  Terminal& terminal_;
  Nanos lineFreeAt_ = 0;  // the last reply byte scheduled has arrived by then
  // Checks that are still scheduled hold this; a destroyed link leaves them
  // pointing at nothing.
  std::shared_ptr<SimLink*> self_;
};

}  // namespace kvkterm
