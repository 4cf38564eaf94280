/*
 * Models the UART as register state plus events scheduled on the machine. Port writes start the
 * transmitter, whose event at the end of each character records the byte, fetches the next one and
 * tells the peer; received bytes arrive through ReceiveNow, whether sent singly or as a series.
 * Reads and events change the flags from which PeekIir works out the pending interrupt, and
 * LineMayHaveChanged must follow such changes so that the machine sees the interrupt line move.
 */
#include "platform/sim/uart8250.h"

#include <algorithm>

#include "platform/sim/machine.h"
#include "platform/uart.h"

namespace sim {

using namespace Uart;

Uart8250::Uart8250(Machine& machine, uint16_t base, uint8_t irq)
    : machine_(machine), base_(base), irq_(irq) {}

uint8_t Uart8250::PeekLsr() const {
  uint8_t lsr = 0;
  if (!received_.empty()) lsr |= LSR_DR;
  if (overrunFlag_) lsr |= LSR_OE;
  if (!thrFull_) lsr |= LSR_THRE;
  if (!thrFull_ && !shifting_) lsr |= LSR_TEMT;
  return lsr;
}

bool Uart8250::ReceivedDataInterrupt() const {
  const size_t level = fifoEnabled_ ? static_cast<size_t>(triggerLevel_) : 1;
  return received_.size() >= level;
}

uint8_t Uart8250::PeekIir() const {
  const uint8_t fifoBits = fifoEnabled_ ? 0xC0 : 0x00;
  uint8_t id = IIR_NO_PENDING;
  // Tested in priority order, so a lower source shows only once those above it are gone. With the
  // FIFO on, trigger level 8, 3 bytes waiting and the time-out pending, the result is C0h | 0Ch =
  // CCh.
  if ((ier_ & 0x04) && overrunFlag_) {
    id = IIR_RLS;
  } else if ((ier_ & IER_RDA) && ReceivedDataInterrupt()) {
    id = IIR_RDA;
  } else if ((ier_ & IER_RDA) && timeoutPending_) {
    id = IIR_CHARACTER_TIMEOUT;
  } else if ((ier_ & 0x02) && threInterruptPending_) {
    id = IIR_THRE;
  }
  return static_cast<uint8_t>(fifoBits | id);
}

void Uart8250::LineMayHaveChanged() {
  const bool up = InterruptLine();
  if (up == lineUp_) return;
  // Stored before the call, so that lineUp() already gives the new level while the machine updates
  // its lines.
  lineUp_ = up;
  machine_.UpdateInterruptLines();
}

bool Uart8250::InterruptLine() const { return (mcr_ & MCR_OUT2) && !(PeekIir() & IIR_NO_PENDING); }

uint8_t Uart8250::Peek(uint16_t offset) const {
  const bool dlab = lcr_ & LCR_DLAB;
  switch (offset) {
    case RBR:
      if (dlab) return static_cast<uint8_t>(divisor_);
      return received_.empty() ? lastRead_ : received_.front();
    case IER:
      return dlab ? static_cast<uint8_t>(divisor_ >> 8) : ier_;
    case IIR:
      return PeekIir();
    case LCR:
      return lcr_;
    case MCR:
      return mcr_;
    case LSR:
      return PeekLsr();
    case MSR:
      return 0xB0;  // DCD, DSR and CTS from a terminal that is on
    default:
      return scr_;
  }
}

bool Uart8250::ReadLeavesAsIs(uint16_t offset) const {
  switch (offset) {
    case RBR:
      return lcr_ & LCR_DLAB;
    case IIR:
      // A read of IIR clears the THRE interrupt only when that is the source it reports.
      return (PeekIir() & IIR_ID_MASK) != IIR_THRE;
    case LSR:
      return !overrunFlag_;
    default:
      return true;
  }
}

uint8_t Uart8250::Read(uint16_t offset) {
  // Taken before the side effects below, which would change what Peek returns.
  const uint8_t value = Peek(offset);
  if (offset == RBR && !(lcr_ & LCR_DLAB)) {
    if (!received_.empty()) {
      lastRead_ = received_.front();
      received_.pop_front();
    }
    timeoutPending_ = false;
    ReceiverActivity();
  } else if (offset == IIR && (value & IIR_ID_MASK) == IIR_THRE) {
    threInterruptPending_ = false;
  } else if (offset == LSR) {
    overrunFlag_ = false;
  }
  LineMayHaveChanged();
  return value;
}

void Uart8250::Write(uint16_t offset, uint8_t value) {
  const bool dlab = lcr_ & LCR_DLAB;
  switch (offset) {
    case THR:
      if (dlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0xFF00) | value);
      } else {
        threInterruptPending_ = false;
        // A byte written during a transmission waits in thr_ until the running character's event
        // fetches it; on an idle line it goes straight to the shifter and THR stays empty.
        if (shifting_ || transmitterStuck_) {
          thr_ = value;
          thrFull_ = true;
        } else {
          StartShifting(value);
        }
      }
      break;
    case IER:
      if (dlab) {
        divisor_ = static_cast<uint16_t>((divisor_ & 0x00FF) | (value << 8));
      } else {
        // Enabling the THRE interrupt while THR is empty raises it at once, but only when the bit
        // goes from 0 to 1.
        if ((value & 0x02) && !(ier_ & 0x02) && !thrFull_) threInterruptPending_ = true;
        ier_ = value & 0x0F;
      }
      break;
    case FCR_OFFSET: {
      const bool enable = value & 0x01;
      // Turning the FIFO on or off empties it, as does bit 1.
      if (enable != fifoEnabled_ || (value & 0x02)) {
        received_.clear();
        timeoutPending_ = false;
      }
      fifoEnabled_ = enable;
      static constexpr int TRIGGER_LEVELS[4] = {1, 4, 8, 14};
      // Bits 7-6 pick the level: 81h >> 6 = 2 gives 8 bytes.
      triggerLevel_ = TRIGGER_LEVELS[value >> 6];
      break;
    }
    case LCR:
      lcr_ = value;
      break;
    case MCR:
      mcr_ = value & 0x1F;
      break;
    case LSR:
    case MSR:
      break;
    default:
      scr_ = value;
      break;
  }
  LineMayHaveChanged();
}

void Uart8250::SetRegistersDirect(uint8_t lcr, uint16_t divisor, uint8_t ier, uint8_t mcr) {
  lcr_ = lcr;
  divisor_ = divisor;
  ier_ = ier;
  mcr_ = mcr;
  LineMayHaveChanged();
}

int Uart8250::BitsPerCharacter() const {
  const int dataBits = 5 + (lcr_ & LCR_WORD_LENGTH_MASK);
  const int parityBits = (lcr_ & LCR_PEN) ? 1 : 0;  // EPS alone adds no bit
  const int stopBits = (lcr_ & LCR_STOP_BITS) ? 2 : 1;
  return 1 + dataBits + parityBits + stopBits;
}

Nanos Uart8250::CharacterTime() const {
  // Divisor 0 counts as 65536. With 8N1 and divisor 12 this is 10 x 12 / 115200 s, about 1.04 ms;
  // multiplying first keeps the fraction.
  const uint32_t divisor = divisor_ ? divisor_ : 0x10000;
  // One bit lasts divisor / 115200 s.
  return static_cast<Nanos>(BitsPerCharacter()) * divisor * SECOND / DIVISOR_CLOCK;
}

void Uart8250::StartShifting(uint8_t byte) {
  shifting_ = true;
  machine_.Schedule(machine_.now() + CharacterTime(), [this, byte] {
    transmitted_.push_back(byte);
    if (thrFull_) {
      thrFull_ = false;
      StartShifting(thr_);
      if (ier_ & 0x02) threInterruptPending_ = true;
    } else {
      shifting_ = false;
    }
    LineMayHaveChanged();
    // The peer comes last, when flags and line already show the character as sent.
    if (peer_) peer_->OnByteFromUart(byte, machine_.now());
  });
}

void Uart8250::ReceiveAt(uint8_t byte, Nanos at) {
  machine_.Schedule(std::max(at, machine_.now()), [this, byte] { ReceiveNow(byte); });
}

void Uart8250::ReceiveSeries(std::vector<uint8_t> bytes, Nanos first, Nanos step) {
  // ScheduleNextOf reads bytes[next] unchecked, so an empty series must stop here.
  if (bytes.empty()) return;
  // Events hold a plain pointer to the Series; its own allocation keeps that address valid when
  // series_ grows.
  series_.push_back(std::make_unique<Series>(Series{std::move(bytes), 0, first, step}));
  ScheduleNextOf(series_.back().get());
}

void Uart8250::ScheduleNextOf(Series* series) {
  machine_.Schedule(series->at, [this, series] {
    const uint8_t byte = series->bytes[series->next];
    // Three bytes with first 100 and step 10 arrive at 100, 110 and 120; the last schedules
    // nothing more.
    if (++series->next < series->bytes.size()) {
      series->at += series->step;
      ScheduleNextOf(series);
    }
    ReceiveNow(byte);
  });
}

void Uart8250::ReceiveNow(uint8_t byte) {
  const size_t capacity = fifoEnabled_ ? FIFO_SIZE : 1;
  if (received_.size() == capacity) {
    // Without FIFO the new byte replaces the unread one; a full FIFO keeps
    // its bytes and loses the new one.
    overrunFlag_ = true;
    ++overruns_;
    if (fifoEnabled_) {
      // A byte lost to a full FIFO does not restart the character time-out, as this returns before
      // ReceiverActivity.
      LineMayHaveChanged();
      return;
    }
    received_.pop_front();
  }
  received_.push_back(byte);
  ReceiverActivity();
  LineMayHaveChanged();
}

void Uart8250::ReceiverActivity() {
  if (!fifoEnabled_) return;
  // Events of earlier calls still fire, but find a newer generation and do nothing; only 4
  // character times without activity set the flag.
  const uint64_t generation = ++timeoutGeneration_;
  machine_.Schedule(machine_.now() + 4 * CharacterTime(), [this, generation] {
    if (generation != timeoutGeneration_ || received_.empty()) return;
    timeoutPending_ = true;
    LineMayHaveChanged();
  });
}

}  // namespace sim
