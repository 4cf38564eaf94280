// Waiting for bytes on the line's file descriptors, on the monotonic clock
// the programs' traces count in.
#pragma once

#include <initializer_list>
#include <optional>

#include "tools/kvkterm/t1/nanos.h"

namespace kvkterm {

Nanos SteadyNow();

// Waits until one of `fds` has input, a hang-up or an error, or until
// `deadline` (none: no limit). True if one has; false on time-out or when
// a signal interrupted the wait (errno EINTR).
bool WaitReadable(std::initializer_list<int> fds, std::optional<Nanos> deadline);

}  // namespace kvkterm
