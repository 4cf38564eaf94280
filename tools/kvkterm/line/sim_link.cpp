/*
 * Carries bytes between a simulated UART and a terminal in simulated time. Each byte the UART
 * sends goes straight to the terminal, and the replies are booked as future arrivals. A check at
 * the partial block's deadline follows, so a stalled block is noticed without further input.
 */
#include "tools/kvkterm/line/sim_link.h"

#include <algorithm>

namespace kvkterm {

SimLink::SimLink(sim::Machine& machine, sim::Uart8250& uart, Terminal& terminal)
    : machine_(machine), uart_(uart), terminal_(terminal), self_(std::make_shared<SimLink*>(this)) {
  uart_.AttachPeer(this);
}

SimLink::~SimLink() {
  *self_ = nullptr;
  uart_.AttachPeer(nullptr);
}

void SimLink::OnByteFromUart(uint8_t byte, sim::Nanos at) {
  // Read afresh for each byte, so a changed line rate takes effect with the next one.
  terminal_.SetCharacterTime(uart_.CharacterTime());
  for (const Transmission& transmission : terminal_.Receive(&byte, 1, at)) Deliver(transmission);
  ScheduleStaleCheck();
}

void SimLink::Deliver(const Transmission& transmission) {
  const Nanos characterTime = uart_.CharacterTime();
  // A byte is in the receiver once its stop bit is in.
  Nanos at = std::max(transmission.start, lineFreeAt_);
  // Replies never overlap: with the line free at 10, a start of 8 and a character time of 1, three
  // bytes arrive at 11, 12 and 13.
  for (const uint8_t byte : transmission.bytes) {
    at += characterTime;
    uart_.ReceiveAt(byte, at);
  }
  lineFreeAt_ = at;
}

void SimLink::ScheduleStaleCheck() {
  const std::optional<Nanos> deadline = terminal_.PartialBlockDeadline();
  if (!deadline) return;
  std::weak_ptr<SimLink*> link = self_;
  // Checks are not cancelled when more bytes come; each one polls with the deadline that held when
  // it was scheduled.
  machine_.Schedule(*deadline, [link, deadline] {
    const std::shared_ptr<SimLink*> alive = link.lock();
    if (alive && *alive) (*alive)->terminal_.Poll(*deadline);
  });
}

}  // namespace kvkterm
