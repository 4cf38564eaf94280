// One entry of the dialogue record: a block from the host, a block or raw
// bytes to the host, or a fragment that was thrown away. The trace and the
// machine-readable log are both made from these.
#pragma once

#include <optional>
#include <string>

#include "tools/kvkterm/t1/block_assembler.h"
#include "tools/kvkterm/t1/nanos.h"
#include "tools/kvkterm/t1/t1_block.h"

namespace kvkterm {

enum class Direction { FromHost, ToHost };

enum class EventKind {
  Block,     // a whole block (as received, or as meant to be sent)
  Fragment,  // received bytes discarded after an inter-character timeout
  Raw,       // bytes sent that are no block: junk, flood
};

struct DialogueEvent {
  EventKind kind = EventKind::Block;
  Direction direction = Direction::FromHost;
  Nanos at = 0;  // first byte received, or start of sending
  Bytes bytes;   // exactly what crossed the line
  int step = 0;  // read sequence step of a received block; 0 when it starts none
  bool lrcGood = true;
  std::string summary;  // "I(0) 90 00  REQUEST ICC: card present"
  std::string note;     // what a fault did, or why a block got no normal answer
  // For an answer seen on a relay: from the last byte of the host's frame to
  // the first byte of the answer.
  std::optional<Nanos> answerAfter;
};

// Received bytes that formed no block: "fragment of 3 bytes {note}".
DialogueEvent FragmentEvent(DiscardedFragment fragment, Direction direction, std::string note);

// "+0.104 s  <- I(0) 90 00  REQUEST ICC: card present  | 21 00 02 90 00 B3"
std::string FormatTraceLine(const DialogueEvent& event, Nanos origin);

// {"dir":"rx","kind":"block","t_ns":104000000,...}; "gap_ns" at the end for an answerAfter
std::string FormatJsonLine(const DialogueEvent& event, Nanos origin, int connection);

}  // namespace kvkterm
