// A relay between the host's line (an emulator's null modem on TCP) and a
// real terminal's serial device: every byte passes unchanged the moment it
// is read, and the trace watches both directions.
#pragma once

#include <atomic>

#include "tools/kvkterm/line/line.h"
#include "tools/kvkterm/record/relay_trace.h"

namespace kvkterm {

// Until either line goes or `stop` is set; LineGone tells which by `gone`.
ConnectionEnd RelayConnection(Line& host, Line& terminal, RelayTrace& trace,
                              const std::atomic<bool>& stop, const Line** gone);

}  // namespace kvkterm
