/*
 * Passes the interrupt flag and vector calls to the current simulated machine; enabling may run
 * waiting handlers before it returns.
 */
#include "platform/interrupts.h"

#include "platform/sim/machine.h"

void DisableInterrupts() { sim::Machine::Current().Cli(); }

void EnableInterrupts() { sim::Machine::Current().Sti(); }

FarPointer GetInterruptVector(uint8_t vector) { return sim::Machine::Current().GetVector(vector); }

void SetInterruptVector(uint8_t vector, FarPointer handler) {
  sim::Machine::Current().SetVector(vector, handler);
}
