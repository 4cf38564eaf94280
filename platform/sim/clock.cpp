/*
 * Waits by moving the current simulated machine's time on, not the host's.
 */
#include "platform/clock.h"

#include "platform/sim/machine.h"

void WaitMilliseconds(uint16_t milliseconds) { sim::Machine::Current().Wait(milliseconds); }
