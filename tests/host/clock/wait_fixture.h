// What the tests of the DOS back end's millisecond wait share: a simulated
// PC without an access log, channel 0 read as the wait reads it, and the
// time that waits take from a phase after a tick.
#pragma once

#include <stdint.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "platform/clock.h"
#include "platform/io.h"
#include "platform/sim/machine.h"
#include "platform/sim/pit8254.h"

namespace clock_test {

using sim::MILLISECOND;
using sim::Nanos;

// A simulated PC that keeps no access log: the waits here run for
// simulated seconds, and only OnlyReadsTheTimer looks at the accesses.
struct Machine : sim::Machine {
  Machine() { keepLog = false; }
};

// Channel 0's count as the wait reads it: low byte, then high byte.
inline uint16_t ReadCount() {
  const uint8_t low = ReadPort(0x40);
  const uint8_t high = ReadPort(0x40);
  return static_cast<uint16_t>(high << 8 | low);
}

// Lets time run to `phase` after the tick count's next change.
inline void ToTick(sim::Machine& machine, Nanos phase) {
  const uint32_t ticks = machine.timer()->Ticks();
  while (machine.timer()->Ticks() == ticks) machine.Advance(10 * sim::MICROSECOND);
  machine.Advance(phase);
}

// Virtual time that `count` waits of `ms` take, from `phase` after a tick.
inline Nanos Measure(sim::Machine& machine, int count, uint16_t ms, Nanos phase) {
  ToTick(machine, phase);
  const Nanos start = machine.now();
  for (int i = 0; i < count; ++i) WaitMilliseconds(ms);
  return machine.now() - start;
}

// The same for `count` steps of `ms` against one stopwatch, as the reply
// wait takes them.
inline Nanos MeasureSteps(sim::Machine& machine, int count, uint16_t ms, Nanos phase) {
  ToTick(machine, phase);
  const Nanos start = machine.now();
  StartStopwatch();
  for (int i = 1; i <= count; ++i) WaitUntilElapsed(static_cast<uint16_t>(i * ms));
  return machine.now() - start;
}

struct Setting {
  uint8_t mode;
  uint32_t reload;
};
inline void PrintTo(const Setting& s, std::ostream* os) {
  *os << "mode " << int{s.mode} << ", count " << s.reload;
}

inline std::string Name(const Setting& s, uint32_t ticks, Nanos phase) {
  char text[96];
  std::snprintf(text, sizeof text, "mode %d, count %u, ticks %X, %.1f ms after a tick", s.mode,
                s.reload, ticks, static_cast<double>(phase) / 1e6);
  return text;
}

inline std::string SettingName(const Setting& s) {
  return "mode" + std::to_string(s.mode) + "_count" + std::to_string(s.reload);
}

}  // namespace clock_test
