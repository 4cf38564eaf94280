// Real-time waits.
#pragma once

#include <stdint.h>

// Busy wait with interrupts enabled. Its length follows a clock that runs
// in real time, whatever the processor's speed.
void WaitMilliseconds(uint16_t milliseconds);
