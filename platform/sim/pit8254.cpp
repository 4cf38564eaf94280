#include "platform/sim/pit8254.h"

#include "platform/bios.h"
#include "platform/pic.h"

namespace sim {

namespace {

constexpr uint16_t CHANNEL0 = 0x40;
constexpr uint16_t COMMAND = 0x43;
constexpr uint32_t BIOS_RELOAD = 65536;
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;
constexpr uint16_t MIDNIGHT_FLAG = 0x0070;

uint64_t ClockAt(Nanos at) {
  // 64 bits hold the product for the first four hours, 128 after that.
  constexpr Nanos FITS = ~uint64_t{0} / Pit8254::CLOCK_HZ;
  if (at <= FITS) return at * Pit8254::CLOCK_HZ / SECOND;
  return static_cast<uint64_t>(static_cast<unsigned __int128>(at) * Pit8254::CLOCK_HZ / SECOND);
}

// The first instant at which clock number `clock` has begun.
Nanos TimeOf(uint64_t clock) {
  return static_cast<Nanos>(
      (static_cast<unsigned __int128>(clock) * SECOND + Pit8254::CLOCK_HZ - 1) / Pit8254::CLOCK_HZ);
}

}  // namespace

void Pit8254::Program(uint8_t mode, uint32_t reload) {
  mode_ = mode;
  reload_ = reload == 0 ? 65536 : reload;
  start_ = ClocksNow();
  stopped_ = false;
  ++generation_;
  ScheduleEdges(start_);
  machine_.UpdateInterruptLines();
}

void Pit8254::StopCount() {
  stoppedAt_ = ClocksNow();
  stopped_ = true;
  ++generation_;  // no more edges: OUT0 stays where it is
}

uint64_t Pit8254::ClocksNow() const { return stopped_ ? stoppedAt_ : ClockAt(machine_.now()); }

// The edges of the period that starts at `periodStart`: OUT0 falls (after
// the first half in mode 3, one clock before the end in mode 2) and rises
// again at the end, which is IRQ0 and the start of the next period.
void Pit8254::ScheduleEdges(uint64_t periodStart) {
  const uint32_t generation = generation_;
  const uint64_t fall = periodStart + (mode_ == 3 ? (reload_ + 1) / 2 : reload_ - 1);
  const uint64_t end = periodStart + reload_;
  machine_.Schedule(TimeOf(fall), [this, generation] {
    if (generation == generation_) machine_.UpdateInterruptLines();
  });
  machine_.Schedule(TimeOf(end), [this, generation, end] {
    if (generation != generation_) return;
    ++wraps_;
    if (lateBy != 0 && wraps_ % lateEvery == 0) {
      raiseAt_ = TimeOf(end) + lateBy;
      machine_.Schedule(raiseAt_, [this, generation] {
        if (generation == generation_) machine_.UpdateInterruptLines();
      });
    }
    ScheduleEdges(end);
    machine_.UpdateInterruptLines();
  });
}

uint16_t Pit8254::CountAt(uint64_t clocks) const {
  if (emulation == Emulation::DataSheet) return DataSheetCountAt(clocks);
  const uint32_t into = static_cast<uint32_t>((clocks - start_) % reload_);
  const uint32_t firstHalf = (reload_ + 1) / 2;
  const bool inFirstHalf = into < firstHalf;
  const uint32_t intoHalf = inFirstHalf ? into : into - firstHalf;
  if (emulation == Emulation::DosBox) {
    // A clock's worth less, truncated; mode 3 drops the lowest bit.
    const int32_t count = mode_ == 3 ? (static_cast<int32_t>(reload_ - 1 - 2 * intoHalf) & ~1)
                                     : static_cast<int32_t>(reload_ - 1 - into);
    return static_cast<uint16_t>(count > 0 ? count : 0);
  }
  if (mode_ != 3 || (reload_ & 1) == 0) return DataSheetCountAt(clocks);
  return static_cast<uint16_t>(inFirstHalf ? reload_ - 2 * intoHalf : reload_ - 1 - 2 * intoHalf);
}

uint16_t Pit8254::DataSheetCountAt(uint64_t clocks) const {
  const uint32_t into = static_cast<uint32_t>((clocks - start_) % reload_);
  if (mode_ != 3) return static_cast<uint16_t>(reload_ - into);  // reload .. 1
  // An odd reload counts from reload - 1 like the even one below it, and
  // its first half, OUT0 high, lasts a clock longer.
  const uint32_t even = reload_ & ~1u;
  const uint32_t firstHalf = (reload_ + 1) / 2;
  const uint32_t intoHalf = into < firstHalf ? into : into - firstHalf;
  return static_cast<uint16_t>(even - 2 * intoHalf);
}

bool Pit8254::OutputAt(uint64_t clocks) const {
  const uint32_t into = static_cast<uint32_t>((clocks - start_) % reload_);
  return mode_ == 3 ? into < (reload_ + 1) / 2 : into != reload_ - 1;
}

uint16_t Pit8254::Count() const { return CountAt(ClocksNow()); }

uint64_t Pit8254::ClocksShown() const {
  if (countShownEvery == 0 || stopped_) return ClocksNow();
  const Nanos now = machine_.now();
  const uint64_t clocks = ClockAt(now - now % countShownEvery);
  return clocks > start_ ? clocks : start_;
}

uint16_t Pit8254::CountShown() const { return CountAt(ClocksShown()); }

bool Pit8254::Output() const { return OutputAt(ClocksNow()); }

bool Pit8254::StatusOutputAt(uint64_t clocks) const {
  if (emulation == Emulation::DosBox && mode_ == 2) return true;
  // QEMU reads its clock again for the status, a moment after the count.
  if (emulation == Emulation::Qemu) return OutputAt(clocks + 1);
  return OutputAt(clocks);
}

bool Pit8254::InterruptLine() const { return Output() && machine_.now() >= raiseAt_; }

uint8_t Pit8254::Read(uint16_t port) {
  if (port != CHANNEL0) return 0xFF;
  if (statusLatched_) {
    statusLatched_ = false;
    return latchedStatus_;
  }
  const uint16_t count = countLatched_ ? latchedCount_ : CountShown();
  readHigh_ = !readHigh_;
  if (readHigh_) return static_cast<uint8_t>(count);
  countLatched_ = false;
  return static_cast<uint8_t>(count >> 8);
}

void Pit8254::Write(uint16_t port, uint8_t value) {
  if (port == CHANNEL0) {
    // A count written low byte, then high byte, after a control word.
    writeHigh_ = !writeHigh_;
    if (writeHigh_) {
      lowWritten_ = value;
    } else {
      Program(newMode_, static_cast<uint32_t>(value) << 8 | lowWritten_);
    }
    return;
  }
  if (port != COMMAND) return;
  const uint8_t channel = value >> 6;
  if (channel == 3) {
    // Read-back: bit 5 clear latches the count, bit 4 clear the status, of
    // each channel whose bit is set; a latch not yet read stays.
    if (!(value & 0x02)) return;
    if (!(value & 0x20) && !countLatched_) {
      latchedCount_ = CountShown();
      countLatched_ = true;
    }
    if (!(value & 0x10) && !statusLatched_) {
      // Latched at the instant of the count: OUT0 as the same clock shows it.
      latchedStatus_ =
          static_cast<uint8_t>((StatusOutputAt(ClocksShown()) ? 0x80 : 0) | 0x30 | mode_ << 1);
      statusLatched_ = true;
    }
    if (interruptAfterReadBack && !inReadBackHandler_) {
      machine_.RequestInterrupt(0x08, [this] {
        inReadBackHandler_ = true;
        interruptAfterReadBack();
        inReadBackHandler_ = false;
      });
    }
    return;
  }
  if (channel != 0) return;  // channels 1 and 2 are not modelled
  if ((value & 0x30) == 0) {
    // Counter latch command.
    if (!countLatched_) {
      latchedCount_ = CountShown();
      countLatched_ = true;
    }
    return;
  }
  // Control word (low byte then high byte only): the mode takes effect with the count.
  const uint8_t mode = (value >> 1) & 7;
  newMode_ = static_cast<uint8_t>(mode > 5 ? mode - 4 : mode);
  writeHigh_ = readHigh_ = countLatched_ = statusLatched_ = false;
}

void Pit8254::TimerInterrupt() {
  Pic8259& pic = machine_.pic();
  if (handlerTimePerIrq0 != 0) machine_.Advance(handlerTimePerIrq0);
  passOnSum_ += biosCountsEveryIrq0 ? BIOS_RELOAD : reload_;
  if (tickStopped || passOnSum_ < BIOS_RELOAD) {
    pic.Write(Pic::COMMAND, Pic::EOI);
    return;
  }
  passOnSum_ -= BIOS_RELOAD;
  const bool stallInFront = stallPerTick != 0 && !stallAfterTheBios;
  if (stallInFront && stallHeldBackToo) machine_.Advance(stallPerTick);
  if (holdBackEvery != 0 && ++ticksPassed_ % holdBackEvery == 0) {
    ++ticksOwed_;
    pic.Write(Pic::COMMAND, Pic::EOI);
    return;
  }
  if (stallInFront && !stallHeldBackToo) machine_.Advance(stallPerTick);
  // The BIOS's handler, once for this tick and once for each held back.
  for (uint32_t n = 0; n <= ticksOwed_; ++n) {
    uint32_t ticks = Ticks() + 1;
    if (ticks >= TICKS_PER_DAY) {
      ticks = 0;
      machine_.SetBiosByte(MIDNIGHT_FLAG, 1);
    }
    SetTicks(ticks);
  }
  ticksOwed_ = 0;
  pic.Write(Pic::COMMAND, Pic::EOI);
  if (stallPerTick != 0 && stallAfterTheBios) {
    machine_.Sti();
    machine_.Advance(stallPerTick);
    machine_.Cli();
  }
}

void Pit8254::SetTicks(uint32_t ticks) {
  for (int i = 0; i < 4; ++i) {
    machine_.SetBiosByte(static_cast<uint16_t>(Bios::TIMER_TICKS + i),
                         static_cast<uint8_t>(ticks >> (8 * i)));
  }
}

uint32_t Pit8254::Ticks() const {
  uint32_t ticks = 0;
  for (int i = 3; i >= 0; --i) {
    ticks = ticks << 8 | machine_.BiosByte(static_cast<uint16_t>(Bios::TIMER_TICKS + i));
  }
  return ticks;
}

}  // namespace sim
