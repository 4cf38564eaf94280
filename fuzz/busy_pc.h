// The PC as other programs left it before CARDREAD starts, from the fuzz
// input: the 8259 mask bit of CARDREAD's line, its UART's IER, MCR and
// FIFO, and another device's resident driver on another port, on either
// IRQ line, with a far end that keeps sending to it.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/sim/machine.h"
#include "platform/sim/resident_driver.h"

class BusyPc {
 public:
  // `uart`: CARDREAD's UART, or null for an absent port.
  BusyPc(sim::Machine& machine, FuzzInput& input, sim::Uart8250* uart);

  // Checks what must hold once CARDREAD has ended: the mask, IER, MCR and
  // FIFO of its line as found, the other UARTs untouched, and a driver on
  // the other IRQ line given every byte its device received.
  void CheckAfterRun();

 private:
  struct Found {
    uint8_t lcr, ier, mcr;
    uint16_t divisor;
    bool fifo;
    int trigger;
  };
  static Found Of(const sim::Uart8250& uart);
  void SendFrom(sim::Nanos at);

  sim::Machine& machine_;
  sim::Uart8250* uart_;
  std::unique_ptr<sim::ResidentDriver> driver_;
  sim::Uart8250* deviceUart_ = nullptr;
  sim::Nanos period_ = 0;
  int deviceBytes_ = 0;  // bytes sent so far
  std::vector<std::pair<sim::Uart8250*, Found>> found_;
};
