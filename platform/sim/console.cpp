/*
 * Appends both standard streams, converted as text mode, to the current simulated machine's
 * buffers, not the host's.
 */
#include "platform/console.h"

#include "platform/sim/machine.h"
#include "platform/sim/text_mode.h"

void WriteStandardOutput(const char* text, uint16_t length) {
  sim::AppendTextMode(sim::Machine::Current().standardOutput(), text, length);
}

void WriteStandardError(const char* text, uint16_t length) {
  sim::AppendTextMode(sim::Machine::Current().standardError(), text, length);
}
