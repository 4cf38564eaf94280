// Millisecond waits on the 8254 timer's channel 0, whatever the programs
// before left there: mode 2 or mode 3, any reload from 2 to 65536, also
// changed during a wait. Channel 0 is only read, never programmed;
// interrupts stay enabled but for a few microseconds per sample.
//
// A sample is one read-back command (C2h: latch channel 0's status and
// count at the same instant), then three reads of port 40h: the status
// (bit 7 OUT0, bits 3-1 the mode), the count's low byte, its high byte.
// cli covers the four accesses: an interrupt handler that latched channel 0
// in between would take our status byte and leave us a live, half-read
// count. The BIOS tick count at 0040:006C is read before each sample.
//
// Time is counted in half clocks (2386.364 per ms): the count falls by 2
// per input clock (1.193182 MHz) in mode 3, so its fall is added as it is,
// and by 1 in mode 2, so twice its fall is added. Mode 2 counts the reload
// down to 1, once per IRQ0 period; mode 3 counts it (less 1 if odd) down
// by twos twice per period, OUT0 high in the first half and low in the
// second. The top of 65536 reads 0, and so does the last clock of an odd
// reload's first half in mode 3.
//
// The count alone. The reload cannot be read back, and a program may
// change it; the wait takes it that a new count starts with a period, at
// the wrap that raises IRQ0 (its handler writes it, or it is written
// without a control word, which the 8254 loads at the end of the period;
// in mode 3 at the end of the half, which may make that half's wait short
// by the difference once). So at a wrap the wait adds the count's way down
// to the end of the half or period and nothing of the new top above the
// count, which it has not seen: only what the count proves. In mode 3 the
// two halves of a period share one reload, so the wait adds what the
// later of the halves' first counts shows the earlier one missed. A
// sample delayed past a wrap (an interrupt handler that holds the
// processor) loses what it missed, a half that passed unseen (the count
// risen with OUT0 as it was) all of it.
// Counts are kept in 16 bits, a top of 65536 as 65535: a clock less.
//
// The BIOS ticks bound the time from below instead. Assumed, as PCs do:
// a program that runs channel 0 faster passes an IRQ0 on to the BIOS each
// time 65536 clocks have added up since the last one it passed; a tick
// reaches the BIOS less than half a period after its wrap, or together
// with the next one (a virtual machine catching up). Then:
//   - ticks that come while the count has fallen less than the first
//     count (its distance to the next wrap) may be due from wraps before
//     the first sample: that first bunch is not counted; if it came later,
//     one of it is counted, since one of two handed on at once may be
//     older. Every later tick came from a wrap after the first sample's
//     next one, which is the first count away.
//   - n ticks counted came from n wraps, m = n - 1 periods or more apart,
//     each at least as long as the lowest top of a period seen; since the
//     latest wrap the count fell from its top so far (mode 3, second half:
//     after a first half at least that long).
//   - the passes add up to m x 65536 clocks, less what the first one left
//     over, which is below one reload and below 65536: at least
//     m x 65536 - 65535, plus the count's fall since the latest wrap.
//   - while the reload stays what it was at the first counted tick (no
//     top seen more than 1024 clocks below the lowest one and the ones
//     around that tick; a faster timer shows in its tops), the first
//     pass left less than the reload now, which the time since the latest
//     wrap makes up: m x 65536 less 1024 and the count (mode 3: only in
//     the second half); and m periods of one reload R leave less than
//     m x 65536 / (m + 1), or m x (65536 - R) for R above that.
// A jump of more than 16 ticks is midnight's reset to 0 and is not counted.
//
// The stopwatch keeps what its samples found, so that waits against it
// keep to one schedule. A wait always ends: the count runs without the tick,
// and the tick without the count; and when neither the count nor the tick
// has moved in 65536 samples in a row (1048576 once ticks came; the count
// of reload 2 in mode 3 always reads 2), the timer has stopped and every
// wait gives up at once. A millisecond is taken as 2386.375 half clocks,
// a little more than it is.
#include "platform/clock.h"

#include "platform/bios.h"
#include "platform/interrupts.h"
#include "platform/io.h"

namespace {

constexpr uint16_t PIT_CHANNEL0 = 0x40;
constexpr uint16_t PIT_COMMAND = 0x43;
// Read-back: bits 7-6 set, bit 5 clear (latch count), bit 4 clear (latch status), bit 1 channel 0.
constexpr uint8_t PIT_READ_BACK_CHANNEL0 = 0xC2;
constexpr uint8_t PIT_STATUS_OUT = 0x80;
constexpr uint8_t PIT_STATUS_MODE3 = 0x06;  // mode bits 2-1 both set: mode 3 (011 or 111)

constexpr uint16_t MOST_TICKS_PER_SAMPLE = 16;
constexpr uint16_t STEADY_TOLERANCE = 1024;  // clocks
constexpr uint32_t QUIET_SAMPLES = 0x10000;
constexpr uint32_t QUIET_SAMPLES_AFTER_TICKS = 0x100000;

struct Sample {
  uint16_t count;
  uint8_t shift;  // turns the count's fall into half clocks: 0 in mode 3, else 1
  bool out;       // OUT0
};

// What the samples of the 8254's channel 0 and of the BIOS tick have shown
// since the stopwatch started.
struct Stopwatch {
  Sample now;              // the latest sample
  uint32_t elapsed;        // half clocks since the first sample, never more than passed;
                           // all ones once the timer stopped
  uint32_t lead;           // the first count in half clocks: the time to its next wrap
  uint32_t unchanged;      // samples in a row with neither the count nor the tick moving
  uint16_t last;           // the previous count
  uint16_t halfTop;        // the largest count since the last wrap
  uint16_t otherHalfTop;   // mode 3: the largest count of this period's first half, or 0
  uint16_t lowestTop;      // the smallest largest count of a period since the first sample
  uint16_t lastPeriodTop;  // the largest count of the period before this one
  uint16_t referenceTop;   // the lower of the largest counts around the first counted tick
  uint16_t lastTick;       // the BIOS tick count at the previous sample
  uint16_t ticks;          // ticks counted for the bound
  bool lastOut;            // OUT0 at the previous sample
  bool halfBeganSeen;      // the half's first count came after a wrap that a sample saw
  bool sawTicks;           // ticks came since the first sample
};

Stopwatch watch;

Sample ReadChannel0() {
  DisableInterrupts();
  WritePort(PIT_COMMAND, PIT_READ_BACK_CHANNEL0);
  const uint8_t status = ReadPort(PIT_CHANNEL0);
  const uint8_t low = ReadPort(PIT_CHANNEL0);
  const uint8_t high = ReadPort(PIT_CHANNEL0);
  EnableInterrupts();
  return Sample{static_cast<uint16_t>(high << 8 | low),
                static_cast<uint8_t>((status & PIT_STATUS_MODE3) == PIT_STATUS_MODE3 ? 0 : 1),
                (status & PIT_STATUS_OUT) != 0};
}

uint16_t Less(uint16_t a, uint16_t b) { return a > b ? a - b : 0; }
uint16_t Larger(uint16_t a, uint16_t b) { return a > b ? a : b; }
uint32_t Larger32(uint32_t a, uint32_t b) { return a > b ? a : b; }

// The count as kept: mode 2 reads a top of 65536 as 0.
uint16_t Kept(const Sample& sample) {
  return static_cast<uint16_t>(sample.count - ((sample.count == 0) & sample.shift));
}

// Counts `newTicks` more ticks and raises the time to what the ticks
// prove: the first count, then the time from the first counted tick's
// wrap to now, at least.
__attribute__((noinline)) void CountTicks(uint16_t newTicks) {
  Stopwatch& s = watch;
  const Sample& now = s.now;
  if (s.ticks == 0) {
    s.referenceTop = Larger(s.lastPeriodTop, Larger(s.otherHalfTop, s.halfTop));
  }
  s.ticks += newTicks;
  // A 0 here is the top of 65536.
  const uint32_t count = now.count != 0 ? now.count : 0x10000;
  const uint16_t m = s.ticks - 1u;
  const uint16_t periodTop = Larger(s.otherHalfTop, s.halfTop);
  const bool secondHalf = now.shift == 0 && !now.out;
  // The ticks came at wraps at least m periods apart, each at least the
  // lowest top of a period; since the latest wrap the count fell from at
  // least its top so far (mode 3, second half: after a first half at least
  // that long).
  const uint32_t sinceTop =
      static_cast<uint32_t>(Less(s.halfTop, count != 0x10000 ? now.count : 0xFFFF)) << now.shift;
  int32_t least = static_cast<int32_t>(2ul * m * s.lowestTop + sinceTop);
  if (secondHalf) least += periodTop;
  // Any reloads: the first tick's pass left less than 65536. (m stays
  // below 1300, as this bound ends the longest wait before.)
  const int32_t ticked = static_cast<int32_t>(m) << 17;
  const int32_t anyReloads = ticked + static_cast<int32_t>(sinceTop) - 2 * 65535;
  if (anyReloads > least) least = anyReloads;
  // One reload since the first tick (no top seen lower than around it):
  // the first tick's pass left less than one reload, which the time since
  // the latest wrap makes up (mode 3: only in the second half).
  const bool steady = periodTop >= Less(Larger(s.lowestTop, s.referenceTop), STEADY_TOLERANCE);
  if (steady && (now.shift != 0 || secondHalf)) {
    const int32_t oneReload =
        ticked - static_cast<int32_t>(count << now.shift) - 2 * STEADY_TOLERANCE;
    if (oneReload > least) least = oneReload;
  }
  s.elapsed = Larger32(s.elapsed, s.lead + least);
}

// What the count fell by since the previous sample, at least; follows
// its wraps and tops.
__attribute__((noinline)) uint32_t Follow() {
  Stopwatch& s = watch;
  const Sample& now = s.now;
  const bool mode3 = now.shift == 0;
  // Mode 2 reads the top of 65536 as 0. Mode 3 reads 0 there too, and
  // at the last clock of an odd reload's first half: no time is taken
  // from a 0 to the next count.
  const uint16_t count = Kept(now);
  // Mode 3: OUT0 changes with a half's wrap, to a higher count or the 0
  // of 65536's top; from the 0 of an odd reload's first half it changes
  // too, while from the top's 0 the count only falls. A change with a
  // lower count (a timer whose count and OUT0 an emulator works out
  // apart) is taken at the count's wrap.
  const bool outChanged = mode3 && now.out != s.lastOut;
  const uint16_t last = s.last;
  s.last = count;
  if (count > last ? last == 0 && !outChanged : !outChanged || count != 0) {
    if (count > s.halfTop) s.halfTop = count;
    if (!outChanged) s.lastOut = now.out;
    return Less(last, count);
  }
  // A wrap: down to the end of the half or period, then from a top that
  // is at least the count.
  s.lastOut = now.out;
  uint32_t fallen = last;
  const uint16_t halfTop = s.halfTop;
  s.halfTop = count;
  if (outChanged && !now.out) {
    // From the first half into the second: one reload, so the top is at
    // least the larger of the two halves' first counts. A 0 here is the
    // top of 65536.
    const uint16_t top = static_cast<uint16_t>(count - (count == 0));
    s.otherHalfTop = halfTop;
    const int32_t rise = static_cast<int32_t>(top) - halfTop;
    if (rise < 0) {
      fallen -= rise;
    } else if (s.halfBeganSeen) {
      fallen += rise;
    }
  } else {
    const uint16_t periodTop = Larger(s.otherHalfTop, halfTop);
    s.lastPeriodTop = periodTop;
    if (periodTop < s.lowestTop) s.lowestTop = periodTop;
    s.otherHalfTop = 0;
  }
  s.halfBeganSeen = true;
  return fallen;
}

}  // namespace

void StartStopwatch() {
  const Sample first = ReadChannel0();
  watch = Stopwatch{};
  watch.lastTick = ReadBiosWord(Bios::TIMER_TICKS);
  watch.lead = static_cast<uint32_t>(first.count) << first.shift;
  watch.lowestTop = watch.lastPeriodTop = 0xFFFF;
  // With OUT0 as it is and no count before, the first sample is no wrap:
  // it only sets the count and the top.
  watch.now = first;
  watch.lastOut = first.out;
  Follow();
}

void WaitUntilElapsed(uint16_t milliseconds) {
  // 2386.375 half clocks per ms: a little more than 2386.364, never less.
  const uint32_t target = milliseconds * 19091ul >> 3;
  Stopwatch& s = watch;
  while (s.elapsed < target) {
    const uint16_t tick = ReadBiosWord(Bios::TIMER_TICKS);
    s.now = ReadChannel0();
    const uint32_t fallen = Follow();
    s.elapsed += fallen << s.now.shift;

    uint16_t newTicks = tick - s.lastTick;
    s.lastTick = tick;
    if (fallen == 0 && newTicks == 0) {
      // The timer stopped: this wait and every later one end at once.
      if (++s.unchanged == (s.sawTicks ? QUIET_SAMPLES_AFTER_TICKS : QUIET_SAMPLES))
        s.elapsed = 0xFFFFFFFF;
      continue;
    }
    s.unchanged = 0;
    if (static_cast<uint16_t>(newTicks - 1) >= MOST_TICKS_PER_SAMPLE) continue;
    if (!s.sawTicks) {
      s.sawTicks = true;
      if (s.elapsed < s.lead) continue;
      newTicks = 1;
    }
    CountTicks(newTicks);
  }
}

void WaitMilliseconds(uint16_t milliseconds) {
  StartStopwatch();
  WaitUntilElapsed(milliseconds);
}
