// One sample of the 8254 timer's channel 0, as the millisecond wait takes it.
#pragma once

#include <stdint.h>

struct Channel0Sample {
  uint16_t count;  // as read: a top of 65536 reads 0
  bool mode3;      // square wave (mode 3); otherwise the rate generator's mode 2
  bool out;        // OUT0
};

// A read-back command (C2h: latch channel 0's status and count at the same
// instant), then three reads of port 40h: the status, the count's low byte,
// its high byte. Interrupts are off for the four accesses: a handler that
// latched channel 0 in between would take our status byte and leave us a
// live, half-read count.
Channel0Sample ReadChannel0();
