// The DOS back end's WaitMilliseconds on the simulated 8254: the BIOS's
// mode 3, SeaBIOS's mode 2, a resident program's faster count, midnight,
// a tick that stops, a count that stops, and a slow timer interrupt that
// delays the wait's samples past the count's wraps.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/clock.h"
#include "platform/io.h"
#include "platform/sim/machine.h"
#include "platform/sim/pit8254.h"

namespace {

using sim::MILLISECOND;
using sim::Nanos;

constexpr uint32_t MIDNIGHT = 0x1800B0;

// Channel 0's count as the wait reads it: low byte, then high byte.
uint16_t ReadCount() {
  const uint8_t low = ReadPort(0x40);
  const uint8_t high = ReadPort(0x40);
  return static_cast<uint16_t>(high << 8 | low);
}

// Virtual time that `count` waits of `ms` take, from `phase` after a tick.
Nanos Measure(sim::Machine& machine, int count, uint16_t ms, Nanos phase) {
  const uint32_t ticks = machine.timer()->Ticks();
  while (machine.timer()->Ticks() == ticks) machine.Advance(10 * sim::MICROSECOND);
  machine.Advance(phase);
  const Nanos start = machine.now();
  for (int i = 0; i < count; ++i) WaitMilliseconds(ms);
  return machine.now() - start;
}

struct Setting {
  uint8_t mode;
  uint32_t reload;
};

constexpr Setting SETTINGS[] = {
    {3, 65536}, {2, 65536}, {3, 1193}, {2, 1193},
    {3, 4096},  {2, 4096},  {3, 19886}};  // 60 Hz: ticks 3 or 4 IRQ0s apart
constexpr Nanos PHASES[] = {0, 7 * MILLISECOND, 27 * MILLISECOND + 400 * sim::MICROSECOND,
                            41 * MILLISECOND, 54 * MILLISECOND + 900 * sim::MICROSECOND};

std::string Name(const Setting& s, uint32_t ticks, Nanos phase) {
  char text[96];
  std::snprintf(text, sizeof text, "mode %d, count %u, ticks %X, %.1f ms after a tick", s.mode,
                s.reload, ticks, static_cast<double>(phase) / 1e6);
  return text;
}

// The model itself, as the wait sees it through ports 40h and 43h: the
// count's fall per clock, the status byte, IRQ0 once per period and the
// BIOS tick at 18.2 Hz whatever the reload.
TEST(Simulated8254, CountsAtTheTimersRateAndKeepsTheTick) {
  for (const Setting& setting : SETTINGS) {
    sim::Machine machine;
    sim::Pit8254& timer = machine.InstallTimer(setting.mode, setting.reload);
    SCOPED_TRACE(Name(setting, 0, 0));
    machine.Advance(MILLISECOND / 4);  // inside the first half period of every setting
    WritePort(0x43, 0xC2);
    const uint8_t status = ReadPort(0x40);
    const uint16_t first = ReadCount();
    EXPECT_EQ(status, 0x80 | 0x30 | setting.mode << 1) << "OUT high, low then high byte, the mode";
    machine.Advance(100 * sim::MICROSECOND);
    WritePort(0x43, 0x00);  // counter latch: read after time has passed, still the latched count
    machine.Advance(100 * sim::MICROSECOND);
    const uint16_t second = ReadCount();
    // 4 port accesses of 1 us and 100 us between the latches: 124.1 clocks.
    EXPECT_NEAR(first - second, (setting.mode == 3 ? 2 : 1) * 124.1, 2.5);
    const int taken = machine.interruptsTaken();
    const uint32_t ticks = timer.Ticks();
    machine.Advance(10 * sim::SECOND);
    EXPECT_NEAR(machine.interruptsTaken() - taken, 10.0 * sim::Pit8254::CLOCK_HZ / setting.reload,
                1);
    EXPECT_NEAR(timer.Ticks() - ticks, 182.065, 1);
  }
}

TEST(WaitMilliseconds, HoldsInEveryTimerSettingAndAcrossMidnight) {
  for (const Setting& setting : SETTINGS) {
    for (uint32_t ticks : {0x1234u, MIDNIGHT - 2}) {
      for (Nanos phase : PHASES) {
        sim::Machine machine;
        machine.InstallTimer(setting.mode, setting.reload).SetTicks(ticks);
        SCOPED_TRACE(Name(setting, ticks, phase));
        const Nanos one = Measure(machine, 1, 100, phase);
        EXPECT_GE(one, 100 * MILLISECOND);
        EXPECT_LE(one, 101 * MILLISECOND);
        const Nanos fifteen = Measure(machine, 15, 100, phase);
        EXPECT_GE(fifteen, 1500 * MILLISECOND);
        EXPECT_LE(fifteen, 1515 * MILLISECOND);
        if (ticks > 0x1234u) {
          EXPECT_EQ(machine.BiosByte(0x70), 1) << "midnight passed during the waits";
        }
        EXPECT_TRUE(machine.interruptFlag());
      }
    }
  }
}

TEST(WaitMilliseconds, OnlyReadsTheTimer) {
  sim::Machine machine;
  machine.InstallTimer(2, 65536);
  machine.ClearLog();
  WaitMilliseconds(20);
  int reads = 0;
  for (const sim::AccessRecord& r : machine.log()) {
    if (r.kind == sim::Access::PortWrite) {
      ASSERT_EQ(r.address, 0x43) << sim::Describe(r);
      ASSERT_EQ(r.value, 0xC2u) << "read-back of channel 0's status and count";
    }
    if (r.kind == sim::Access::PortRead) {
      ASSERT_EQ(r.address, 0x40) << sim::Describe(r);
      ++reads;
    }
  }
  EXPECT_GT(reads, 1000);
  EXPECT_EQ(machine.timer()->mode(), 2);
  EXPECT_EQ(machine.timer()->reload(), 65536u);
}

TEST(WaitMilliseconds, EndsWhenTheTickStops) {
  for (const Setting& setting : SETTINGS) {
    sim::Machine machine;
    sim::Pit8254& timer = machine.InstallTimer(setting.mode, setting.reload);
    SCOPED_TRACE(Name(setting, 0, 0));
    machine.Advance(3 * MILLISECOND);
    timer.tickStopped = true;
    const Nanos start = machine.now();
    for (int i = 0; i < 15; ++i) WaitMilliseconds(100);
    const Nanos took = machine.now() - start;
    EXPECT_GE(took, 1500 * MILLISECOND);
    EXPECT_LE(took, 1515 * MILLISECOND);
  }
}

TEST(WaitMilliseconds, EndsWhenTheCountStops) {
  sim::Machine machine;
  machine.InstallTimer(3, 65536).StopCount();
  const Nanos start = machine.now();
  WaitMilliseconds(100);
  EXPECT_LT(machine.now() - start, 1000 * MILLISECOND);
}

// A timer interrupt handler in front of the BIOS's that runs 40 ms on each
// tick: the samples miss the count's wraps (a half period is 27.5 ms in
// mode 3), and the tick count bounds the wait instead. No wait may be
// shorter than asked; it may be longer, since it cannot end during the stall
// and the bound knows less than the count. A faster timer loses its IRQ0s
// during the stall, so its tick runs slow: up to twice as long.
TEST(WaitMilliseconds, SlowTimerInterruptNeverShortensAWait) {
  for (const Setting& setting : SETTINGS) {
    for (Nanos phase : PHASES) {
      sim::Machine machine;
      machine.InstallTimer(setting.mode, setting.reload).stallPerTick = 40 * MILLISECOND;
      SCOPED_TRACE(Name(setting, 0, phase));
      const bool biosRate = setting.reload == 65536;
      const Nanos one = Measure(machine, 1, 100, phase);
      EXPECT_GE(one, 100 * MILLISECOND);
      EXPECT_LE(one, 200 * MILLISECOND);
      const Nanos fifteen = Measure(machine, 15, 100, phase);
      EXPECT_GE(fifteen, 1500 * MILLISECOND);
      EXPECT_LE(fifteen, (biosRate ? 2750 : 3000) * MILLISECOND);
      const Nanos whole = Measure(machine, 1, 1500, phase);
      EXPECT_GE(whole, 1500 * MILLISECOND);
      EXPECT_LE(whole, (biosRate ? 1610 : 3000) * MILLISECOND);
    }
  }
}

}  // namespace
