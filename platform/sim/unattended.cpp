/*
 * Keeps guards as a count and one shared teardown in the current machine, which EndProgram runs
 * before throwing.
 */
#include "platform/unattended.h"

#include "platform/sim/machine.h"

UnattendedGuard::UnattendedGuard(void (*teardown)(), WithoutFail withoutFail) {
  sim::Machine& machine = sim::Machine::Current();
  machine.guardIgnoresWithoutFail = withoutFail == WithoutFail::Ignore;
  ++machine.unattendedGuards;
  ++machine.unattendedGuardsEver;
  machine.terminateHook = teardown;
}

UnattendedGuard::~UnattendedGuard() {
  sim::Machine& machine = sim::Machine::Current();
  // With two guards alive, the first to go leaves the count at 1 and the hook set.
  if (--machine.unattendedGuards == 0) machine.terminateHook = nullptr;
}

namespace sim {

void Machine::EndProgram() {
  ++programEnds;
  if (unattendedGuards > 0 && terminateHook != nullptr) terminateHook();
  // Taken after the teardown, so anything that logs is counted.
  logSizeAtEnd = log().size();
  throw ProgramEnded{0};  // an Abort's exit code
}

}  // namespace sim
