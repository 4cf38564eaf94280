// Millisecond waits on the 8254 timer's channel 0, whatever the programs
// before left there: mode 2 or mode 3, any reload, the BIOS tick kept at
// 18.2 Hz by a resident program or counting every IRQ0. Channel 0 is only
// read (ReadChannel0), never programmed; interrupts stay enabled but for
// the four port accesses of a sample.
//
// Time is counted in half clocks (2386.364 per ms): in mode 3 the count
// falls by 2 per input clock (1.193182 MHz), so a count unit is a half
// clock; in mode 2 it falls by 1, so a unit is two. Either way a period is
// twice its top in half clocks.
//
// What the wait holds to (each keeps it from ending early):
//   1. Between two samples of one period (mode 3: one half) the count fell
//      by exactly the time that passed.
//   2. A count that rose has wrapped: it fell to the end of its period
//      (all of `last`), then from the top to where it is now. The top is
//      taken as the largest count seen, which no period of one reload
//      exceeds. A period whose first count lies further below the top than
//      twice the longest recent step between samples came late (a handler
//      held the processor at the wrap) or has a lower reload: what the top
//      says of it is owed, and taken at the next wrap if that one looks as
//      usual. A second such period in a row means the reload fell: the
//      debt is dropped and the top starts again from the higher of their
//      first counts.
//   3. A count that reads 0 says nothing: the top of 65536, the last clock
//      of an odd reload's first half in mode 3, or DOSBox's end of every
//      period and half. The next count tells what passed.
//   4. A sample delayed past whole periods (an interrupt handler that holds
//      the processor) loses them: the wait is long, never short. Where a
//      period is longer than an IRQ0 is ever late (8 ms), the BIOS ticks
//      make up for them: n ticks counted came from n wraps, a period or
//      more apart, the first after the first sample's next wrap (ticks that
//      come before it may be due from earlier wraps, and of a first bunch
//      later only one is counted, as one of two handed on at once may be
//      older). That holds whether the tick counts every IRQ0 or every
//      65536 clocks' worth of them, and at faster rates the ticks would say
//      no more than the count: a stall that hides a fast timer's wraps
//      loses their IRQ0s too.
//   5. A count that no sample sees move (mode 3 with reload 2 reads 2 for
//      ever) leaves only the tick: each then stands for the BIOS's period.
//      When neither moves, the timer has stopped, and every wait ends.
// A millisecond is taken as 2386.375 half clocks, a little more than it is.
#include "platform/clock.h"

#include "platform/bios.h"
#include "platform/dos/channel0.h"
#include "platform/io.h"

namespace {

constexpr uint32_t HALF_CLOCKS_PER_BIOS_TICK = 2 * 65536ul;
// A period's top from which the ticks bound the time: 8 ms in clocks (mode
// 2) or half clocks (mode 3), longer than any IRQ0 comes late.
constexpr uint16_t TICKED_TOP = 9546;
constexpr uint16_t MOST_TICKS_PER_SAMPLE = 16;  // more is midnight's reset to 0
constexpr uint32_t STILL_SAMPLES = 0x10000;
constexpr uint32_t STILL_SAMPLES_AFTER_TICKS = 0x100000;

// What the samples of channel 0 and of the BIOS tick have shown since the
// stopwatch started.
struct Stopwatch {
  uint32_t elapsed;  // half clocks that have passed at least; all ones once the timer stopped
  uint32_t lead;     // half clocks from the first sample to channel 0's next wrap
  bool mode3;
  uint16_t last;               // the latest count that was not 0
  uint16_t top;                // the largest count seen, a period's top at least
  uint16_t longestStep;        // the longest fall between two samples in this period or half
  uint16_t longestStepBefore;  // the same in the one before
  bool lowWrap;                // the latest wrap's first count was far below the top
  uint16_t lowCount;           // that first count
  uint16_t owed;               // what the top says passed before it, not yet taken
  uint16_t tickTop;            // the lowest top when ticks came: half a period of theirs at least
  uint16_t lastTick;           // the BIOS tick count at the previous sample
  uint16_t ticks;              // ticks counted for the bound
  bool sawTicks;               // ticks came since the first sample
  uint32_t countStill;         // samples in a row with the count where it was
  uint32_t bothStill;          // samples in a row with neither the count nor the tick moving
};

Stopwatch watch;

uint16_t Larger(uint16_t a, uint16_t b) { return a > b ? a : b; }

// What of a period passed from its top to `count`: mode 3 counts by twos
// from an even top.
uint16_t Head(uint16_t count) {
  const uint16_t top = watch.mode3 ? watch.top & 0xFFFE : watch.top;
  return top > count ? top - count : 0;
}

// Starts following the count afresh from `sample` (the first one, or the
// first of another mode): no time taken.
void Restart(const Channel0Sample& sample) {
  Stopwatch& s = watch;
  s.mode3 = sample.mode3;
  s.last = s.top = sample.count;
  s.longestStep = s.longestStepBefore = 0;
  s.lowWrap = false;
  s.owed = 0;
}

// The count units that passed from the previous sample to `count` (not 0).
uint32_t Follow(uint16_t count) {
  Stopwatch& s = watch;
  const uint16_t last = s.last;
  s.last = count;
  if (count <= last) {
    const uint16_t step = last - count;
    s.longestStep = Larger(s.longestStep, step);
    return step;
  }
  // A wrap: the rest of the old period, then the new one's top down to the count.
  uint32_t fallen = last;
  const uint32_t lateness = 2ul * Larger(s.longestStep, s.longestStepBefore) + 2;
  s.longestStepBefore = s.longestStep;
  s.longestStep = 0;
  const bool farBelowTop = count < s.top && uint32_t{s.top} - count > lateness;
  if (farBelowTop) {
    if (!s.lowWrap) {
      // Late, or a lower reload: owed until the next wrap tells.
      s.lowWrap = true;
      s.lowCount = count;
      s.owed = Head(count);
      return fallen;
    }
    // Two in a row: the reload fell. Its top is at least the higher of the two first counts.
    s.top = Larger(s.lowCount, count);
  } else {
    s.top = Larger(s.top, count);
    fallen += s.owed;
  }
  s.lowWrap = false;
  s.owed = 0;
  return fallen + Head(count);
}

// Raises the time to what `ticks` counted ticks prove.
void BoundByTicks() {
  Stopwatch& s = watch;
  s.tickTop = s.tickTop < s.top ? s.tickTop : s.top;
  uint32_t period;
  if (s.countStill >= STILL_SAMPLES) {
    period = HALF_CLOCKS_PER_BIOS_TICK;
  } else if (s.tickTop >= TICKED_TOP) {
    period = 2ul * s.tickTop;
  } else {
    return;
  }
  const uint32_t least = s.lead + (s.ticks - 1u) * period;
  if (least > s.elapsed) s.elapsed = least;
}

// Takes one sample of the count and of the tick into the stopwatch.
void Sample() {
  Stopwatch& s = watch;
  const uint16_t tick = ReadBiosWord(Bios::TIMER_TICKS);
  const Channel0Sample sample = ReadChannel0();
  uint16_t newTicks = tick - s.lastTick;
  s.lastTick = tick;

  bool countMoved = false;
  if (sample.count != 0) {
    if (sample.mode3 != s.mode3) {
      Restart(sample);
      countMoved = true;
    } else {
      const uint32_t fallen = Follow(sample.count);
      countMoved = fallen != 0;
      s.elapsed += fallen << (s.mode3 ? 0 : 1);
    }
  }
  s.countStill = countMoved ? 0 : s.countStill + 1;
  if (countMoved || newTicks != 0) {
    s.bothStill = 0;
  } else if (++s.bothStill == (s.sawTicks ? STILL_SAMPLES_AFTER_TICKS : STILL_SAMPLES)) {
    s.elapsed = 0xFFFFFFFF;  // the timer stopped: this wait and every later one end at once
    return;
  }

  if (static_cast<uint16_t>(newTicks - 1) >= MOST_TICKS_PER_SAMPLE) return;
  if (!s.sawTicks) {
    s.sawTicks = true;
    if (s.elapsed < s.lead) return;
    newTicks = 1;
  }
  s.ticks += newTicks;
  BoundByTicks();
}

}  // namespace

void StartStopwatch() {
  Channel0Sample first = ReadChannel0();
  // A count of 0 tells nothing (a stopped one may stay there): a few more tries.
  for (int tries = 0; first.count == 0 && tries < 16; ++tries) first = ReadChannel0();
  watch = Stopwatch{};
  watch.lastTick = ReadBiosWord(Bios::TIMER_TICKS);
  watch.tickTop = 0xFFFF;
  watch.lead = static_cast<uint32_t>(first.count) << (first.mode3 ? 0 : 1);
  Restart(first);
}

void WaitUntilElapsed(uint16_t milliseconds) {
  // 2386.375 half clocks per ms: a little more than 2386.364, never less.
  const uint32_t target = milliseconds * 19091ul >> 3;
  while (watch.elapsed < target) Sample();
}

void WaitMilliseconds(uint16_t milliseconds) {
  StartStopwatch();
  WaitUntilElapsed(milliseconds);
}
