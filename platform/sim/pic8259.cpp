/*
 * Tracks each IRQ as a bit that SetLine latches in irr_, Acknowledge moves to isr_ and an end of
 * interrupt written to the command port clears. Pending only chooses the level, so the caller must
 * pass its result to Acknowledge, and never -1.
 */
#include "platform/sim/pic8259.h"

#include "platform/pic.h"

namespace sim {

namespace {
constexpr uint8_t OCW2_SPECIFIC_EOI = 0x60;  // + the level
}  // namespace

uint8_t Pic8259::Read(uint16_t port) {
  if (port == Pic::IMR) return imr_;
  return readIsr_ ? isr_ : irr_;
}

void Pic8259::Write(uint16_t port, uint8_t value) {
  if (port == Pic::IMR) {
    imr_ = value;
    return;
  }
  if (value == Pic::OCW3_READ_IRR || value == Pic::OCW3_READ_ISR) {
    readIsr_ = value == Pic::OCW3_READ_ISR;
    return;
  }
  int level = -1;
  if (value == Pic::EOI) {
    for (int irq = 0; irq < 8 && level < 0; ++irq) {
      if (isr_ & (1u << irq)) level = irq;
    }
  } else if ((value & 0xF8) == OCW2_SPECIFIC_EOI) {
    // The low three bits carry the level: 0x64 ends IRQ4.
    level = value & 0x07;
    if (!(isr_ & (1u << level))) level = -1;
  } else {
    return;
  }
  if (level >= 0) isr_ &= static_cast<uint8_t>(~(1u << level));
  ended_.push_back(level);
}

void Pic8259::SetLine(uint8_t irq, bool level) {
  const uint8_t bit = static_cast<uint8_t>(1u << irq);
  const bool was = lines_ & bit;
  // Only the edge requests, so a line still high after Acknowledge must fall and rise before it
  // interrupts again.
  if (level && !was) irr_ |= bit;
  // A request that goes away before it is acknowledged is not taken.
  if (!level && was && !keepsEdgeLatched) irr_ &= static_cast<uint8_t>(~bit);
  lines_ = level ? (lines_ | bit) : (lines_ & static_cast<uint8_t>(~bit));
}

int Pic8259::Pending() const {
  const uint8_t requests = irr_ & static_cast<uint8_t>(~imr_);
  for (int irq = 0; irq < 8; ++irq) {
    // Tested before the request, so a level in service also blocks itself: with IRQ4 in service,
    // IRQ3 gets through but IRQ4 waits.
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
