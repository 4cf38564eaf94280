/*
 * Gathers bytes until the length byte says that the block is whole, then hands the buffer over and
 * starts empty.
 */
#include "tools/kvkterm/t1/block_assembler.h"

namespace kvkterm {

std::optional<DiscardedFragment> BlockAssembler::TakeStale(Nanos now) {
  // A silence of exactly the limit still counts as inside the block.
  if (pending_.empty() || now <= lastByteAt_ || now - lastByteAt_ <= limit_) return std::nullopt;
  DiscardedFragment fragment{firstByteAt_, lastByteAt_, std::move(pending_)};
  pending_.clear();
  return fragment;
}

std::optional<ReceivedBlock> BlockAssembler::Add(uint8_t byte, Nanos at) {
  if (pending_.empty()) firstByteAt_ = at;
  lastByteAt_ = at;
  pending_.push_back(byte);
  if (pending_.size() < PROLOGUE_SIZE) return std::nullopt;
  // The third byte is LEN: in 21 00 02 90 00 B3 it is 2, so the block ends at 6 bytes.
  const size_t complete = pending_[2] + MIN_BLOCK_SIZE;
  if (pending_.size() < complete) return std::nullopt;
  ReceivedBlock received{firstByteAt_, lastByteAt_, Block{std::move(pending_)}};
  pending_.clear();
  return received;
}

}  // namespace kvkterm
