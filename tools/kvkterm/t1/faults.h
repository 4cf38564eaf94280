// Ways in which the simulated terminal can misbehave, for testing the
// reader's error paths. Steps count the blocks of one read sequence:
// 1 the RESYNCH request, then each new I-block (2 REQUEST ICC, 3 SELECT
// FILE, 4 READ BINARY, 5 EJECT ICC, 6 RESET CT). A RESYNCH request starts
// the count again; before the first one the terminal counts as freshly
// resynchronised, so the first I-block is step 2. A step fault acts on the
// first answer of its step; a retransmission is answered cleanly.
#pragma once

#include <stdint.h>

#include <optional>

namespace kvkterm {

struct StepCount {
  int step = 0;  // 0: off
  int count = 0;
};

struct Faults {
  // Card and terminal states.
  bool noCard = false;        // REQUEST ICC: 62 00 after the waiting time
  bool resetFails = false;    // REQUEST ICC: 64 00
  bool wrongCard = false;     // SELECT FILE of the KVK application: 6A 82
  bool ejectRemoved = false;  // EJECT ICC: 90 01 (and the card is gone)
  bool resetCtFails = false;  // RESET CT: 64 00

  // Line faults at a step.
  int rBlockStep = 0;                // answer the step's first block with an R-block
  std::optional<uint8_t> rBlockPcb;  // default 0x80 | N(R) << 4 | EDC error
  int badLrcStep = 0;                // the step's reply with its LRC inverted
  int silentFromStep = 0;            // no answer from this step on, for good
  StepCount shortReply;              // drop the last `count` bytes of the reply
  StepCount longReply;               // append `count` bytes of longFill
  uint8_t longFill = 0xFF;
  StepCount flood;    // `count` bytes of garbage instead of the reply
  int dropStep = 0;   // hang up halfway through the step's reply
  int junkBytes = 0;  // garbage ahead of the very first reply

  // Line faults regardless of the step.
  std::optional<uint8_t> rBlockAllPcb;  // answer every block with this R-block
  int connectJunkBytes = 0;             // garbage as the line opens, before the host sends

  // Timing.
  std::optional<uint32_t> replyDelayMs;  // every reply; default 5 ms
  StepCount stepDelayMs;                 // this step's reply after `count` ms instead
};

}  // namespace kvkterm
