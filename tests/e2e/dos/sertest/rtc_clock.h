// The RTC's periodic interrupt at 1024 Hz, counted: a clock of the PC's own
// that owes nothing to the 8254, so that a wait on channel 0 can be timed
// inside the PC, whatever the host's load does to the emulator.
#pragma once

#include <stdint.h>

#include "platform/interrupts.h"

class RtcClock {
 public:
  // Points vector 70h (IRQ8) at the counter, sets the RTC's rate to 1024 Hz
  // with the periodic interrupt enabled and unmasks IRQ8 and the cascade.
  RtcClock();
  // Puts the RTC's registers A and B, the two masks and the vector back.
  ~RtcClock();
  RtcClock(const RtcClock&) = delete;
  RtcClock& operator=(const RtcClock&) = delete;

  // Periodic interrupts counted so far (1/1024 s each).
  uint32_t Ticks() const;

 private:
  FarPointer previous_;
  uint8_t registerA_;
  uint8_t registerB_;
  uint8_t masterMask_;
  uint8_t slaveMask_;
};
