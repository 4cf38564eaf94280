// Millisecond wait on the 8253/8254 timer, channel 0, as the BIOS programs it
// (mode 3, count 65536, IRQ0 every 54.925 ms). It is only read, never
// reprogrammed, and interrupts stay as the caller has them (enabled).
//
// In mode 3 the count falls by 2 per input clock (1.193182 MHz) from 65536
// to 0, twice per IRQ0 period; one BIOS tick is 131072 count units. The wait
// adds up the count's fall between samples. A sample delayed past a wrap (a
// long interrupt handler) loses 65536 units, so the BIOS tick count at
// 0040:006C gives a lower bound as well: the count reads 0 at each IRQ0, so
// with c0 the count at the start, n ticks seen and c the count now, more than
// c0 + (n - 1) x 131072 + (65536 - c) mod 65536 units have passed.
#include "platform/clock.h"

#include "platform/bios.h"
#include "platform/io.h"

namespace {

constexpr uint16_t PIT_CHANNEL0 = 0x40;
constexpr uint16_t PIT_MODE = 0x43;
constexpr uint8_t PIT_LATCH_CHANNEL0 = 0x00;  // counter latch command, channel 0

constexpr uint8_t UNITS_PER_TICK_SHIFT = 17;  // 131072 count units per BIOS tick
constexpr uint16_t MOST_TICKS_PER_SAMPLE = 16;  // more means midnight's reset to 0

uint16_t ReadCount() {
  WritePort(PIT_MODE, PIT_LATCH_CHANNEL0);
  uint8_t low = ReadPort(PIT_CHANNEL0);
  uint8_t high = ReadPort(PIT_CHANNEL0);
  return static_cast<uint16_t>(high << 8 | low);
}

}  // namespace

void WaitMilliseconds(uint16_t milliseconds) {
  // 1 ms = 2386.364 count units (2 x 1193.182).
  const uint32_t target = milliseconds * 2386u + milliseconds * 91u / 250u;
  uint32_t elapsed = 0;
  uint16_t ticks = 0;
  // The count before the ticks: the first tick counted comes after this sample.
  const uint16_t startCount = ReadCount();
  uint16_t lastCount = startCount;
  uint16_t lastTick = ReadBiosWord(Bios::TIMER_TICKS);
  while (elapsed < target) {
    uint16_t tick = ReadBiosWord(Bios::TIMER_TICKS);  // the ticks before the count
    uint16_t count = ReadCount();
    elapsed += static_cast<uint16_t>(lastCount - count);
    lastCount = count;
    uint16_t newTicks = tick - lastTick;
    lastTick = tick;
    if (newTicks <= MOST_TICKS_PER_SAMPLE) ticks += newTicks;
    if (ticks != 0) {
      uint32_t least = startCount + (static_cast<uint32_t>(ticks - 1) << UNITS_PER_TICK_SHIFT) +
                       static_cast<uint16_t>(0 - count);
      if (elapsed < least) elapsed = least;
    }
  }
}
