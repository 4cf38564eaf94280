/*
 * Hands the caller the simulated machine's own date and time.
 */
#include "platform/date_time.h"

#include "platform/sim/machine.h"

void ReadDateTime(DateTime* when) { *when = sim::Machine::Current().dateTime; }
