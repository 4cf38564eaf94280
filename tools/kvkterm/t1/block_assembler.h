// Collects bytes from the line into T=1 blocks. A block is complete when
// LEN + 4 bytes have arrived; a partial block followed by a silence longer
// than the inter-character limit is thrown away, so that one lost byte does
// not shift every later block.
#pragma once

#include <optional>

#include "tools/kvkterm/t1/nanos.h"
#include "tools/kvkterm/t1/t1_block.h"

namespace kvkterm {

struct ReceivedBlock {
  Nanos firstByteAt = 0;
  Nanos lastByteAt = 0;
  Block block;
};

struct DiscardedFragment {
  Nanos firstByteAt = 0;
  Nanos lastByteAt = 0;
  Bytes bytes;
};

class BlockAssembler {
 public:
  explicit BlockAssembler(Nanos interCharacterLimit) : limit_(interCharacterLimit) {}

  void SetInterCharacterLimit(Nanos limit) { limit_ = limit; }

  // A partial block that has gone stale by `now`, if any; it is removed.
  std::optional<DiscardedFragment> TakeStale(Nanos now);

  // Adds one byte; returns the block it completes. Call TakeStale first so
  // that a stale fragment is not glued to this byte.
  std::optional<ReceivedBlock> Add(uint8_t byte, Nanos at);

  bool HasPartial() const { return !pending_.empty(); }
  Nanos lastByteAt() const { return lastByteAt_; }

 private:
  Nanos limit_;
  Bytes pending_;
  Nanos firstByteAt_ = 0;
  Nanos lastByteAt_ = 0;
};

}  // namespace kvkterm
