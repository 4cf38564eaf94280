// The terminal on a line: received bytes go to the Terminal with their
// time, its answers go out paced as its UART would send them.
#pragma once

#include <atomic>
#include <optional>

#include "tools/kvkterm/line/line.h"
#include "tools/kvkterm/t1/terminal.h"

namespace kvkterm {

struct LineTiming {
  Nanos characterTime = CHARACTER_TIME_9600_8E1;
  bool pace = true;  // one byte per character time, as the terminal's UART sends them
  // A serial device has no connection to close: the dialogue ends after this
  // long without a byte either way, once the host has sent something.
  std::optional<Nanos> quietEnd;
};

ConnectionEnd ServeConnection(Line& line, Terminal& terminal, const LineTiming& timing,
                              const std::atomic<bool>& stop);

}  // namespace kvkterm
