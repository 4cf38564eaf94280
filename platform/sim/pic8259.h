// The PC's master 8259 in its BIOS setting: edge triggered, fully nested,
// vectors 08h-0Fh, non-specific end of interrupt.
#pragma once

#include <stdint.h>

namespace sim {

class Pic8259 {
 public:
  uint8_t imr() const { return imr_; }
  uint8_t isr() const { return isr_; }
  uint8_t irr() const { return irr_; }
  void SetImrDirect(uint8_t value) { imr_ = value; }

  uint8_t Read(uint16_t port);
  void Write(uint16_t port, uint8_t value);

  // Level of an IRQ input; a rising edge requests the interrupt.
  void SetLine(uint8_t irq, bool level);
  // The IRQ the processor would take now, or -1.
  int Pending() const;
  // The processor takes the interrupt: returns its vector.
  uint8_t Acknowledge(int irq);

 private:
  uint8_t imr_ =
      0xB8;  // as DOS leaves it: timer, keyboard, cascade, disk... unmasked; IRQ3/4 masked
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t lines_ = 0;
};

}  // namespace sim
