// Real-time waits.
#pragma once

#include <stdint.h>

// Busy wait with interrupts enabled. Its length follows a clock that runs
// in real time, whatever the processor's speed.
void WaitMilliseconds(uint16_t milliseconds);

// The program's stopwatch, kept with interrupts enabled. WaitUntilElapsed
// returns once `milliseconds` have passed since StartStopwatch, at once if
// they have. Waits against one start keep to one schedule: a wait that ran
// over (an interrupt handler held the processor when it was due) leaves
// the next one shorter, where waits of their own would add up the
// overruns. WaitMilliseconds starts it again.
void StartStopwatch();
void WaitUntilElapsed(uint16_t milliseconds);
