// Readable summaries of T=1 blocks for the trace, in either direction.
#pragma once

#include <string>

#include "tools/kvkterm/t1/t1_block.h"

namespace kvkterm {

// "S(RESYNCH req)", "I(0)  REQUEST ICC interface 1, wait 1 s"; an I-block's
// command is decoded even when the block is damaged, to show what was meant.
std::string DescribeHostBlock(const Block& block);

// "I(0) 90 00  REQUEST ICC: card present", "R(0) EDC error"; `command` is
// the host's I-block being answered, if any, for the meaning of the status.
std::string DescribeTerminalBlock(const Block& block, const Block* command);

}  // namespace kvkterm
