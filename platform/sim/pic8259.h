// The PC's master 8259 in its BIOS setting: edge triggered, fully nested,
// vectors 08h-0Fh; non-specific and specific end of interrupt (OCW2), the
// read of IRR or ISR at the command port chosen by OCW3.
#pragma once

#include <stdint.h>

#include <vector>

namespace sim {

class Pic8259 {
 public:
  Pic8259() { ended_.reserve(256); }  // a read's worth of interrupts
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

  // A real 8259 drops a request whose line falls before it is taken. QEMU's
  // model keeps the edge latched in IRR: the interrupt still comes, after
  // the line has fallen, when a handler has already served its device.
  bool keepsEdgeLatched = false;

  // Every end of interrupt written, in order: the level it ended, or -1
  // when it found that level (a non-specific one: any level) not in
  // service. A non-specific one ends the highest-priority level in service.
  const std::vector<int>& ended() const { return ended_; }

 private:
  uint8_t imr_ =
      0xB8;  // as DOS leaves it: timer, keyboard, cascade, disk... unmasked; IRQ3/4 masked
  uint8_t irr_ = 0;
  uint8_t isr_ = 0;
  uint8_t lines_ = 0;
  bool readIsr_ = false;  // OCW3: the command port reads ISR, else IRR
  std::vector<int> ended_;
};

}  // namespace sim
