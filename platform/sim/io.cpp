/*
 * Passes port and BIOS data accesses to the current simulated machine. A port access also moves
 * simulated time on, so interrupt handlers may run before it returns.
 */
#include "platform/io.h"

#include "platform/sim/machine.h"

uint8_t ReadPort(uint16_t port) { return sim::Machine::Current().PortRead(port); }

uint16_t PollPort(uint16_t port, uint8_t bits, uint16_t budget) {
  return sim::Machine::Current().PollPort(port, bits, budget);
}

void WritePort(uint16_t port, uint8_t value) { sim::Machine::Current().PortWrite(port, value); }

uint8_t ReadBiosByte(uint16_t offset) { return sim::Machine::Current().BiosReadByte(offset); }

uint16_t ReadBiosWord(uint16_t offset) { return sim::Machine::Current().BiosReadWord(offset); }
