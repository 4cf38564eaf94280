/*
 * Hands out blocks owned by the simulated machine, up to its heap limit.
 */
#include "platform/heap.h"

#include <memory>
#include <vector>

#include "platform/sim/machine.h"

void* AllocateMemory(uint16_t size) {
  sim::Machine& machine = sim::Machine::Current();
  if (machine.heapUsed + size > machine.heapLimit) return nullptr;
  machine.heapUsed += size;
  return machine.Allocate(size);
}
