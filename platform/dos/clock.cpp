// Millisecond wait on the 8254 timer's channel 0, whatever the programs
// before left there: mode 2 or mode 3, the BIOS's count of 65536 or a
// faster one from a resident program that keeps the BIOS tick right by
// passing every (65536 / count)-th IRQ0 on to the BIOS. Channel 0 is only
// read, never programmed; interrupts stay enabled but for a few microseconds
// per sample.
//
// A sample is one read-back command (C2h: latch channel 0's status and
// count at the same instant), then three reads of port 40h: the status
// (bits 3-1 the mode), the count's low byte, its high byte. cli covers the
// four accesses: an interrupt handler that latched channel 0 in between
// would take our status byte and leave us a live, half-read count.
//
// Time is counted in half clocks (2386.364 per ms): the count falls by 2
// per input clock (1.193182 MHz) in mode 3, so its fall is added as it is,
// and by 1 in mode 2 (or any other mode), so twice its fall is added. The
// count falls from the reload to its lowest value and starts again at the
// reload, once per IRQ0 period in mode 2 and twice in mode 3. The reload
// cannot be read back; the largest count seen bounds it from below, so when
// the count has risen since the last sample, last + largest - count is
// added, never more than what passed: an early underestimate of the reload
// only makes the wait longer. Mode 2 counts down to 1 and mode 3 to 2, so
// only the top of 65536 reads 0; it counts as 0, which loses a clock per
// wrap.
//
// A sample delayed past a wrap (an interrupt handler longer than a half
// period) loses that time. The BIOS tick count at 0040:006C, 65536 clocks
// per tick on every PC, gives a lower bound of the time since the first
// sample instead. The tick is read before the count in each sample, and
// after it in the first, so every tick counted was counted after the first
// count and before the count it is paired with; but the wrap behind it may
// be older than the first count. An emulator may raise IRQ0 some
// milliseconds after the wrap, and a virtual machine or a multitasker may
// hold a tick back and hand it on with the next one. The bound takes a tick
// to reach the BIOS less than half an IRQ0 period after its wrap, or
// together with the next one, and never before its wrap:
//   - ticks that come while the time counted is below the first count (its
//     distance to the next wrap) may all be due from wraps before the first
//     sample, and are not counted;
//   - of the first ticks after that, one is counted: a wrap since the first
//     sample is behind them, but one of two handed on at once may be older;
//     every later tick came from a later wrap.
// With n ticks counted:
//   - the first came from a wrap at or after the first sample's next one:
//     the first count;
//   - the last came from a wrap at or before the latest: reload - count (0
//     for a count of 0, which is the top for 65536);
//   - the two are (n - 1) x 65536 clocks apart at the BIOS's rate, which a
//     count above 32768 shows (no resident program runs the timer between
//     the BIOS's rate and twice that, and twice that reads 32768 at its top
//     in mode 2), and then the reload is 65536. A faster timer passes an
//     IRQ0 on once 65536 clocks have added up since the last one, which may
//     be up to one reload (32768 clocks at most) later: that much less, with
//     the largest count as the reload.
// A jump of more than 16 ticks is midnight's reset to 0 and is not counted:
// the bound stays a lower one.
//
// The wait ends when the time reaches the target. It always ends: the count
// runs without the tick, and the tick without the count; and when the count
// reads the same in 65536 samples in a row (262144 port accesses within one
// input clock of 0.84 us, which no PC can do while the timer runs), the
// timer has stopped and the wait gives up.
#include "platform/clock.h"

#include "platform/bios.h"
#include "platform/interrupts.h"
#include "platform/io.h"

namespace {

constexpr uint16_t PIT_CHANNEL0 = 0x40;
constexpr uint16_t PIT_COMMAND = 0x43;
// Read-back: bits 7-6 set, bit 5 clear (latch count), bit 4 clear (latch status), bit 1 channel 0.
constexpr uint8_t PIT_READ_BACK_CHANNEL0 = 0xC2;
constexpr uint8_t PIT_STATUS_MODE3 = 0x06;  // mode bits 2-1 both set: mode 3 (011 or 111)

constexpr uint8_t HALF_CLOCKS_PER_TICK_SHIFT = 17;  // 2 x 65536
constexpr uint32_t HALF_CLOCKS_PER_TICK = 1ul << HALF_CLOCKS_PER_TICK_SHIFT;
constexpr uint32_t HALF_CLOCKS_FAST_TIMER_SLACK = 65536;  // 32768 clocks
constexpr uint16_t BIOS_RATE_COUNT = 0x8000;
constexpr uint16_t MOST_TICKS_PER_SAMPLE = 16;

// Channel 0's count; `shift` turns its fall into half clocks.
uint16_t ReadCount(uint8_t& shift) {
  DisableInterrupts();
  WritePort(PIT_COMMAND, PIT_READ_BACK_CHANNEL0);
  const uint8_t status = ReadPort(PIT_CHANNEL0);
  const uint8_t low = ReadPort(PIT_CHANNEL0);
  const uint8_t high = ReadPort(PIT_CHANNEL0);
  EnableInterrupts();
  shift = (status & PIT_STATUS_MODE3) == PIT_STATUS_MODE3 ? 0 : 1;
  return static_cast<uint16_t>(high << 8 | low);
}

}  // namespace

void WaitMilliseconds(uint16_t milliseconds) {
  const uint32_t target = milliseconds * 2386u + milliseconds * 91u / 250u;
  uint8_t shift;
  uint16_t last = ReadCount(shift);
  const uint32_t lead = static_cast<uint32_t>(last) << shift;
  uint16_t lastTick = ReadBiosWord(Bios::TIMER_TICKS);
  uint16_t largest = last;
  uint16_t ticks = 0;
  bool first = true;
  uint16_t unchanged = 0;
  uint32_t elapsed = 0;
  while (elapsed < target) {
    const uint16_t tick = ReadBiosWord(Bios::TIMER_TICKS);
    const uint16_t count = ReadCount(shift);
    if (count > largest) largest = count;
    uint32_t fallen = static_cast<uint16_t>(last - count);
    if (count > last) fallen = last + static_cast<uint32_t>(largest - count);
    if (count != last) {
      unchanged = 0;
    } else if (++unchanged == 0) {
      return;
    }
    last = count;
    elapsed += fallen << shift;

    uint16_t newTicks = tick - lastTick;
    lastTick = tick;
    if (newTicks == 0 || newTicks > MOST_TICKS_PER_SAMPLE) continue;
    if (first) {
      // Ticks before the count's first wrap may all have been due before
      // the first sample; of the next bunch, one is counted.
      if (elapsed < lead) continue;
      first = false;
      newTicks = 1;
    }
    ticks += newTicks;
    const bool biosRate = largest > BIOS_RATE_COUNT;
    const uint32_t unsure =
        biosRate ? HALF_CLOCKS_PER_TICK : HALF_CLOCKS_PER_TICK + HALF_CLOCKS_FAST_TIMER_SLACK;
    uint32_t least = static_cast<uint32_t>(ticks) << HALF_CLOCKS_PER_TICK_SHIFT;
    least = least > unsure ? least - unsure : 0;
    const uint16_t sinceWrap = count == 0 ? 0 : (biosRate ? 0 : largest) - count;
    least += lead + (static_cast<uint32_t>(sinceWrap) << shift);
    if (elapsed < least) elapsed = least;
  }
}
