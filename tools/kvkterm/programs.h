// The two ways the kvkterm program runs: as the terminal (on TCP or on a
// serial device) and as a relay to a real terminal. Each returns the
// program's exit code: 0 done, 1 the line failed, 2 a device that cannot
// be used.
#pragma once

#include <atomic>

#include "tools/kvkterm/options.h"
#include "tools/kvkterm/program_output.h"
#include "tools/kvkterm/t1/t1_block.h"

namespace kvkterm {

int RunTerminal(const Options& options, const Bytes& cardImage, ProgramOutput& output,
                const std::atomic<bool>& stop);
int RunRelay(const Options& options, ProgramOutput& output, const std::atomic<bool>& stop);

}  // namespace kvkterm
