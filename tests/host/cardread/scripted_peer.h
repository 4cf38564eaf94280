// A far end of the serial line that answers each frame with a scripted reply.
#pragma once

#include <stdint.h>

#include <deque>
#include <vector>

#include "platform/sim/machine.h"

class ScriptedPeer : public sim::SerialPeer {
 public:
  struct Reply {
    size_t frameLength;          // answer once this many bytes of a frame have come
    std::vector<uint8_t> bytes;  // empty: stay silent
    sim::Nanos delay = 2 * sim::MILLISECOND;
  };

  explicit ScriptedPeer(sim::Uart8250& uart) : uart_(uart) { uart.AttachPeer(this); }
  ~ScriptedPeer() override { uart_.AttachPeer(nullptr); }

  void Expect(Reply reply) { replies_.push_back(std::move(reply)); }

  // Bytes put on the line from the peer's side at once, one character apart.
  void SendNow(const std::vector<uint8_t>& bytes, sim::Nanos delay = 0) {
    sim::Nanos at = sim::Machine::Current().now() + delay;
    for (uint8_t byte : bytes) {
      at += uart_.CharacterTime();
      uart_.ReceiveAt(byte, at);
    }
  }

  void OnByteFromUart(uint8_t byte, sim::Nanos) override {
    received_.push_back(byte);
    ++pending_;
    if (!replies_.empty() && pending_ == replies_.front().frameLength) {
      Reply reply = std::move(replies_.front());
      replies_.pop_front();
      pending_ = 0;
      lastFrameEnd_ = sim::Machine::Current().now();
      SendNow(reply.bytes, reply.delay);
    }
  }

  const std::vector<uint8_t>& received() const { return received_; }
  sim::Nanos lastFrameEnd() const { return lastFrameEnd_; }

 private:
  sim::Uart8250& uart_;
  std::deque<Reply> replies_;
  std::vector<uint8_t> received_;
  size_t pending_ = 0;
  sim::Nanos lastFrameEnd_ = 0;
};
