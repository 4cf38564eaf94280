// Another program's interrupt-driven serial driver, resident before the
// program under test starts (a serial mouse's driver, a terminal program
// left in memory): it owns one UART, hooks the vector of that UART's IRQ,
// takes every byte the UART holds and sends its own end of interrupt. Called
// when its UART has nothing pending, it passes the interrupt on to the
// handler it found in the vector, as a driver on a shared line must.
#pragma once

#include <stdint.h>

#include "platform/interrupts.h"

namespace sim {

class Machine;
class Uart8250;

class ResidentDriver {
 public:
  // `entry`: where its handler would sit in memory; any address no one else uses.
  ResidentDriver(Machine& machine, Uart8250& uart, FarPointer entry);
  ResidentDriver(const ResidentDriver&) = delete;
  ResidentDriver& operator=(const ResidentDriver&) = delete;

  // Hooks the vector, turns the UART's receive interrupt and OUT2 (with DTR
  // and RTS) on and unmasks the IRQ line, as such a driver sets up its port.
  void Install();
  // Puts the vector back and masks the line again.
  void Remove();

  FarPointer entry() const { return entry_; }
  int bytes() const { return bytes_; }  // received bytes it took
  // LSR reads that showed an overrun (OE): its UART lost a byte, at least
  // one, since the read before.
  int overruns() const { return overruns_; }
  int interrupts() const { return interrupts_; }
  // Calls that found its UART with nothing pending (passed on).
  int passedOn() const { return passedOn_; }

 private:
  void Interrupt();

  Machine& machine_;
  Uart8250& uart_;
  FarPointer entry_;
  FarPointer previous_{};
  int bytes_ = 0;
  int overruns_ = 0;
  int interrupts_ = 0;
  int passedOn_ = 0;
};

}  // namespace sim
