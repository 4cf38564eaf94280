// The far end of CARDREAD's line, driven by the fuzz input: for each frame
// it receives it reads a reply script (a good reply, a status of the
// input's choosing, raw bytes, silence, a flood, an R-block, a cut or
// lengthened reply) and a delay and character gap, and puts the bytes on
// the line.
#pragma once

#include <stdint.h>

#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/sim/machine.h"

using Bytes = std::vector<uint8_t>;

// The six frames CARDREAD may send, 1 to 6 in sending order; 0 for any
// other block.
int FrameNumber(const Bytes& frame);

class FuzzTerminal : public sim::SerialPeer {
 public:
  FuzzTerminal(sim::Uart8250& uart, FuzzInput& input);
  ~FuzzTerminal() override;
  FuzzTerminal(const FuzzTerminal&) = delete;
  FuzzTerminal& operator=(const FuzzTerminal&) = delete;

  // Bytes on the line before CARDREAD sends anything, as from a terminal
  // that is still talking to someone else.
  void SendLeadingBytes();

  void OnByteFromUart(uint8_t byte, sim::Nanos at) override;

  // Whole blocks received so far, by FrameNumber, and when each was complete.
  const std::vector<int>& frames() const { return frames_; }
  const std::vector<sim::Nanos>& frameEnds() const { return frameEnds_; }
  // Bytes of a block that has not been completed.
  size_t pendingBytes() const { return pending_.size(); }

 private:
  Bytes ReplyTo(const Bytes& frame);
  // One character time plus `gap` apart, the first after `delay`.
  void Send(Bytes bytes, sim::Nanos delay, sim::Nanos gap);

  sim::Uart8250& uart_;
  FuzzInput& input_;
  Bytes pending_;
  std::vector<int> frames_;
  std::vector<sim::Nanos> frameEnds_;
};
