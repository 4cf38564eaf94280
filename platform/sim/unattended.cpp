#include "platform/unattended.h"

#include "platform/sim/machine.h"

UnattendedGuard::UnattendedGuard() {
  sim::Machine& machine = sim::Machine::Current();
  ++machine.unattendedGuards;
  ++machine.unattendedGuardsEver;
}

UnattendedGuard::~UnattendedGuard() { --sim::Machine::Current().unattendedGuards; }
