#include "platform/sim/pic8259.h"

#include "platform/pic.h"

namespace sim {

uint8_t Pic8259::Read(uint16_t port) {
  // OCW3 is never written by the programs, so the command port reads IRR.
  return port == Pic::IMR ? imr_ : irr_;
}

void Pic8259::Write(uint16_t port, uint8_t value) {
  if (port == Pic::IMR) {
    imr_ = value;
    return;
  }
  if (value == Pic::EOI) {
    // Non-specific EOI clears the highest priority in-service bit.
    for (int irq = 0; irq < 8; ++irq) {
      if (isr_ & (1u << irq)) {
        isr_ &= static_cast<uint8_t>(~(1u << irq));
        break;
      }
    }
  }
}

void Pic8259::SetLine(uint8_t irq, bool level) {
  const uint8_t bit = static_cast<uint8_t>(1u << irq);
  const bool was = lines_ & bit;
  if (level && !was) irr_ |= bit;
  // A request that goes away before it is acknowledged is not taken.
  if (!level && was) irr_ &= static_cast<uint8_t>(~bit);
  lines_ = level ? (lines_ | bit) : (lines_ & static_cast<uint8_t>(~bit));
}

int Pic8259::Pending() const {
  const uint8_t requests = irr_ & static_cast<uint8_t>(~imr_);
  for (int irq = 0; irq < 8; ++irq) {
    if (isr_ & (1u << irq)) return -1;  // fully nested: only higher priorities get through
    if (requests & (1u << irq)) return irq;
  }
  return -1;
}

uint8_t Pic8259::Acknowledge(int irq) {
  const uint8_t bit = static_cast<uint8_t>(1u << irq);
  irr_ &= static_cast<uint8_t>(~bit);
  isr_ |= bit;
  return static_cast<uint8_t>(0x08 + irq);
}

}  // namespace sim
