/*
 * Waits by advancing the current machine's simulated clock; no real time passes.
 */
#include "platform/clock.h"

#include "platform/sim/machine.h"

void WaitMilliseconds(uint16_t milliseconds) { sim::Machine::Current().Wait(milliseconds); }

namespace {
sim::Nanos started = 0;
}

void StartStopwatch() { started = sim::Machine::Current().now(); }

void WaitUntilElapsed(uint16_t milliseconds) {
  sim::Machine& machine = sim::Machine::Current();
  const sim::Nanos due = started + milliseconds * sim::MILLISECOND;
  // A due time already past gives 0, which advances nothing.
  machine.WaitFor(due > machine.now() ? due - machine.now() : 0);
}
