/*
 * Looks variables up in the simulated machine's own environment.
 */
#include "platform/environment.h"

#include <cstring>

#include "platform/sim/machine.h"

int16_t GetEnvironmentVariable(const char* name, char* buffer, uint16_t size) {
  auto& environment = sim::Machine::Current().environment();
  auto found = environment.find(name);
  if (found == environment.end()) return -1;
  const std::string& value = found->second;
  if (size > 0) {
    // One byte is kept for the closing 0: with size 4, "ABCDEF" is cut to "ABC" and the result is
    // still 6.
    const size_t copied = value.size() < size - 1u ? value.size() : size - 1u;
    std::memcpy(buffer, value.data(), copied);
    buffer[copied] = 0;
  }
  return static_cast<int16_t>(value.size());
}
