// Time as the terminal core sees it: nanoseconds on whatever clock the
// transport runs (wall clock for TCP, virtual time on the simulated PC).
#pragma once

#include <stdint.h>

namespace kvkterm {

using Nanos = uint64_t;
constexpr Nanos MICROSECOND = 1000;
constexpr Nanos MILLISECOND = 1000 * MICROSECOND;
constexpr Nanos SECOND = 1000 * MILLISECOND;

// 9600 baud, 8E1: start, 8 data, parity, stop = 11 bits.
constexpr Nanos CHARACTER_TIME_9600_8E1 = 11 * SECOND / 9600;

}  // namespace kvkterm
