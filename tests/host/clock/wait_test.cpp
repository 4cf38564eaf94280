// The DOS back end's WaitMilliseconds and stopwatch on the simulated 8254:
// the BIOS's mode 3, SeaBIOS's mode 2, a resident program's faster count
// (twice the BIOS's rate, and a little faster than the BIOS's, among
// them), every reload from 2 up, channel 0 reprogrammed during a wait,
// midnight, ticks that come late or two at once, another program latching
// channel 0 from its interrupt handler, a tick that stops, a count that
// stops, one that samples read the same many times in a row, and slow
// timer interrupts: one that delays the wait's samples past the count's
// wraps (also with ticks held back), and one that works 20 ms on every
// tick before or after the BIOS's handler. First the model itself against
// the 8254's data sheet and the BIOS.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <iterator>
#include <memory>
#include <ostream>
#include <vector>

#include "platform/clock.h"
#include "platform/io.h"
#include "platform/sim/machine.h"
#include "platform/sim/pit8254.h"
#include "tests/host/clock/wait_fixture.h"

namespace {

using namespace clock_test;

constexpr uint32_t MIDNIGHT = 0x1800B0;

constexpr Setting SETTINGS[] = {{3, 65536},
                                {2, 65536},
                                {3, 32768},
                                {2, 32768},
                                {3, 1193},
                                {2, 1193},
                                {3, 4096},
                                {2, 4096},
                                {3, 19886},  // 60 Hz: ticks 3 or 4 IRQ0s apart
                                // A little faster than the BIOS's rate: a count above 8000h, and
                                // ticks one or two IRQ0s apart.
                                {3, 59659},
                                {2, 59660},
                                {3, 39772}};
constexpr Nanos PHASES[] = {0, 7 * MILLISECOND, 27 * MILLISECOND + 400 * sim::MICROSECOND,
                            41 * MILLISECOND, 54 * MILLISECOND + 900 * sim::MICROSECOND};

// Time at which clock number `clock` has begun, counted from the machine's start.
Nanos TimeOfClock(uint64_t clock) {
  return (clock * sim::SECOND + sim::Pit8254::CLOCK_HZ - 1) / sim::Pit8254::CLOCK_HZ;
}

// The count, OUT0 and the IRQ0s taken at each input clock of two periods
// from the start of one.
struct Trace {
  std::vector<uint16_t> counts;
  std::vector<bool> outs;
  std::vector<int> interrupts;
};
Trace TraceTwoPeriods(uint8_t mode, uint32_t reload,
                      sim::Pit8254::Emulation emulation = sim::Pit8254::Emulation::DataSheet) {
  Machine machine;
  sim::Pit8254& timer = machine.InstallTimer(mode, reload);
  timer.emulation = emulation;
  Trace trace;
  for (uint64_t clock = 0; clock < uint64_t{2} * reload; ++clock) {
    machine.Advance(TimeOfClock(clock) - machine.now());
    trace.counts.push_back(timer.Count());
    trace.outs.push_back(timer.Output());
    trace.interrupts.push_back(machine.interruptsTaken());
  }
  return trace;
}

// Mode 2 (rate generator): the count is loaded with the reload, falls by
// one per clock to 1, where OUT0 goes low for that one clock, and is loaded
// again: it never reads 0, and the IRQ0 (OUT0 rising) comes as it reloads.
// For 65536 the top reads 0000.
TEST(Simulated8254, Mode2CountsFromTheReloadDownToOne) {
  for (uint32_t reload : {100u, 65536u}) {
    SCOPED_TRACE(reload);
    const Trace trace = TraceTwoPeriods(2, reload);
    for (uint32_t i = 0; i < 2 * reload; ++i) {
      const uint32_t into = i % reload;
      ASSERT_EQ(trace.counts[i], static_cast<uint16_t>(reload - into)) << "clock " << i;
      ASSERT_EQ(trace.outs[i], into != reload - 1) << "clock " << i;
    }
    EXPECT_EQ(trace.interrupts[reload - 1], trace.interrupts[0]) << "no IRQ0 while it reads 1";
    EXPECT_EQ(trace.interrupts[reload], trace.interrupts[0] + 1) << "IRQ0 as it reloads";
  }
}

// Mode 3 (square wave): an even reload falls by two per clock, from the
// reload to 2, twice per period; OUT0 is high for the first half and low
// for the second, and IRQ0 comes as it rises.
TEST(Simulated8254, Mode3CountsByTwosTwicePerPeriod) {
  const uint32_t reload = 100;
  const Trace trace = TraceTwoPeriods(3, reload);
  for (uint32_t i = 0; i < 2 * reload; ++i) {
    const uint32_t into = i % reload;
    ASSERT_EQ(trace.counts[i], reload - 2 * (into % (reload / 2))) << "clock " << i;
    ASSERT_EQ(trace.outs[i], into < reload / 2) << "clock " << i;
  }
  EXPECT_EQ(trace.interrupts[reload - 1], trace.interrupts[0]);
  EXPECT_EQ(trace.interrupts[reload], trace.interrupts[0] + 1);
}

// Mode 3 with an odd reload N (8254 data sheet): N - 1 is loaded and falls
// by two; OUT goes low one clock after the count expires and high again
// when it expires the second time, so it is high for (N + 1) / 2 clocks
// and low for (N - 1) / 2. For 101: 100, 98, ..., 2, 0 high, then 100, 98,
// ..., 2 low.
TEST(Simulated8254, Mode3WithAnOddReloadIsHighOneClockLonger) {
  const uint32_t reload = 101;
  std::vector<uint16_t> period;
  for (int count = 100; count >= 0; count -= 2) period.push_back(static_cast<uint16_t>(count));
  for (int count = 100; count >= 2; count -= 2) period.push_back(static_cast<uint16_t>(count));
  ASSERT_EQ(period.size(), reload);
  const Trace trace = TraceTwoPeriods(3, reload);
  for (uint32_t i = 0; i < 2 * reload; ++i) {
    ASSERT_EQ(trace.counts[i], period[i % reload]) << "clock " << i;
    ASSERT_EQ(trace.outs[i], i % reload < 51) << "clock " << i;
  }
  EXPECT_EQ(trace.interrupts[reload - 1], trace.interrupts[0]);
  EXPECT_EQ(trace.interrupts[reload], trace.interrupts[0] + 1) << "IRQ0 as OUT0 rises";
  EXPECT_EQ(trace.interrupts[2 * reload - 1], trace.interrupts[0] + 1);
}

// What PITSAMP saw on the emulators (read back as the wait reads it): DOSBox
// shows one clock's worth less than the data sheet, so its count reads 0
// at the end of every period and half and never its top, and its mode 2
// status shows OUT0 high throughout; QEMU counts an odd reload's first
// half in mode 3 by odd numbers from the reload down to 1. IRQ0 comes as
// on the data sheet for both.
TEST(Simulated8254, ShowsTheCountAsTheEmulatorsDo) {
  struct {
    sim::Pit8254::Emulation emulation;
    uint8_t mode;
    uint32_t reload;
    std::vector<uint16_t> period;
  } cases[] = {
      {sim::Pit8254::Emulation::DosBox, 2, 5, {4, 3, 2, 1, 0}},
      {sim::Pit8254::Emulation::DosBox, 3, 6, {4, 2, 0, 4, 2, 0}},
      {sim::Pit8254::Emulation::DosBox, 3, 7, {6, 4, 2, 0, 6, 4, 2}},
      {sim::Pit8254::Emulation::Qemu, 3, 7, {7, 5, 3, 1, 6, 4, 2}},
      {sim::Pit8254::Emulation::Qemu, 2, 5, {5, 4, 3, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "emulation " << static_cast<int>(c.emulation) << ", mode "
                                    << int{c.mode} << ", reload " << c.reload);
    const Trace trace = TraceTwoPeriods(c.mode, c.reload, c.emulation);
    for (uint32_t i = 0; i < 2 * c.reload; ++i) {
      ASSERT_EQ(trace.counts[i], c.period[i % c.reload]) << "clock " << i;
    }
    EXPECT_EQ(trace.interrupts[2 * c.reload - 1], trace.interrupts[0] + 1) << "IRQ0 once a period";
  }
  // The status byte, read back in mode 2's last clock (OUT0 low) and in
  // the last clock of mode 3's first half (OUT0 high): DOSBox's mode 2
  // shows OUT0 high throughout; QEMU shows the OUT0 of the clock after.
  struct {
    sim::Pit8254::Emulation emulation;
    uint8_t mode;
    uint8_t out;
  } statuses[] = {{sim::Pit8254::Emulation::DataSheet, 2, 0},
                  {sim::Pit8254::Emulation::DosBox, 2, 0x80},
                  {sim::Pit8254::Emulation::DataSheet, 3, 0x80},
                  {sim::Pit8254::Emulation::Qemu, 3, 0}};
  for (const auto& c : statuses) {
    Machine machine;
    sim::Pit8254& timer = machine.InstallTimer(c.mode, 1000);
    timer.emulation = c.emulation;
    machine.Advance(TimeOfClock(c.mode == 2 ? 999 : 499) - machine.now());
    WritePort(0x43, 0xC2);
    EXPECT_EQ(ReadPort(0x40) & 0x80, c.out) << "emulation " << static_cast<int>(c.emulation);
  }
}

// Without a resident program keeping it, the BIOS counts a tick at every
// IRQ0, whatever the rate.
TEST(Simulated8254, BiosMayCountEveryIrq0) {
  Machine machine;
  sim::Pit8254& timer = machine.InstallTimer(2, 1193);
  timer.biosCountsEveryIrq0 = true;
  const uint32_t ticks = timer.Ticks();
  const int taken = machine.interruptsTaken();
  machine.Advance(100 * MILLISECOND);
  EXPECT_NEAR(timer.Ticks() - ticks, 100, 1);
  EXPECT_EQ(timer.Ticks() - ticks, static_cast<uint32_t>(machine.interruptsTaken() - taken));
}

// A count latched and not yet read stays latched through later counter
// latch and read-back commands (8254 data sheet: all but the first are
// ignored); with the status latched too, the first read gives the status.
// Once both bytes are read, the next latch takes the count of its time.
// A status latched by a read-back and not yet read stays latched through a
// later read-back (8254 data sheet: the later status command is ignored),
// though OUT0 changed meanwhile; once read, the next one latches afresh.
TEST(Simulated8254, LatchedStatusSurvivesLaterReadBacks) {
  Machine machine;
  machine.InstallTimer(3, 1000);
  machine.Advance(TimeOfClock(100) - machine.now());  // first half: OUT0 high
  WritePort(0x43, 0xE2);                              // read-back of channel 0's status only
  machine.Advance(TimeOfClock(700) - machine.now());  // second half: OUT0 low
  WritePort(0x43, 0xE2);
  EXPECT_EQ(ReadPort(0x40), 0x80 | 0x30 | 3 << 1) << "the first status, OUT0 high";
  WritePort(0x43, 0xE2);
  EXPECT_EQ(ReadPort(0x40), 0x30 | 3 << 1) << "latched afresh: OUT0 low";
}

TEST(Simulated8254, LatchedCountSurvivesLaterLatches) {
  struct {
    uint8_t first, second;  // commands to port 43h
    bool status;
  } cases[] = {{0x00, 0xD2, false},  // counter latch, read-back of the count
               {0xD2, 0xD2, false},
               {0xD2, 0x00, false},
               {0x00, 0xC2, true},  // read-back of the count and the status
               {0xC2, 0xC2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int{c.first} << " then " << int{c.second});
    Machine machine;
    sim::Pit8254& timer = machine.InstallTimer(2, 65536);
    machine.Advance(MILLISECOND);
    const uint16_t latched = timer.Count();
    WritePort(0x43, c.first);
    machine.Advance(100 * sim::MICROSECOND);
    WritePort(0x43, c.second);
    machine.Advance(100 * sim::MICROSECOND);
    if (c.status) {
      EXPECT_EQ(ReadPort(0x40), 0x80 | 0x30 | 2 << 1) << "the status first";
    }
    EXPECT_EQ(ReadCount(), latched);
    machine.Advance(100 * sim::MICROSECOND);
    const uint16_t later = timer.Count();
    WritePort(0x43, c.second);
    if (c.status) ReadPort(0x40);
    EXPECT_EQ(ReadCount(), later) << "read: latched afresh";
    EXPECT_LT(later, latched);
  }
}

// A count shown from a coarse clock stands between its steps and is then
// the count of that instant, latched or read as it runs.
TEST(Simulated8254, CountShownFromACoarseClockMovesInSteps) {
  Machine machine;
  sim::Pit8254& timer = machine.InstallTimer(2, 65536);
  const Nanos every = 50 * sim::MICROSECOND;
  timer.countShownEvery = every;
  machine.Advance(MILLISECOND);
  machine.Advance(every - machine.now() % every);
  const uint16_t step = timer.Count();
  WritePort(0x43, 0x00);
  EXPECT_EQ(ReadCount(), step) << "latched";
  machine.Advance(30 * sim::MICROSECOND);
  EXPECT_EQ(ReadCount(), step) << "running, 33 us into the step";
  machine.Advance(every - machine.now() % every);
  const uint16_t next = timer.Count();
  EXPECT_EQ(ReadCount(), next);
  EXPECT_NEAR(step - next, 59.7, 1) << "50 us of clocks";
}

// The BIOS's INT 8 handler counts the tick and, when the count reaches
// 1800B0h (a day of 24 hours), sets it to 0 and the midnight flag: the
// count goes from 1800AFh to 0 and never reads 1800B0h.
TEST(Simulated8254, BiosTickRollsOverAtMidnight) {
  for (uint32_t before : {MIDNIGHT - 2, MIDNIGHT - 1}) {
    Machine machine;
    sim::Pit8254& timer = machine.InstallTimer(2, 65536);
    timer.SetTicks(before);
    const uint32_t ticks = timer.Ticks();
    while (timer.Ticks() == ticks) machine.Advance(100 * sim::MICROSECOND);
    const bool midnight = before == MIDNIGHT - 1;
    EXPECT_EQ(timer.Ticks(), midnight ? 0 : MIDNIGHT - 1) << std::hex << before;
    EXPECT_EQ(machine.BiosByte(0x70), midnight ? 1 : 0) << std::hex << before;
  }
}

// Late and paired ticks as the model hands them on: the tick of a late
// wrap comes that much after the wrap, and a held-back one with the next.
TEST(Simulated8254, HandsTicksOnLateAndInPairs) {
  Machine machine;
  sim::Pit8254& timer = machine.InstallTimer(2, 65536);
  timer.lateBy = 6 * MILLISECOND;
  timer.holdBackEvery = 2;
  const Nanos period = TimeOfClock(65536);
  std::vector<uint32_t> ticks;
  for (int wrap = 1; wrap <= 4; ++wrap) {
    machine.Advance(wrap * period + 5 * MILLISECOND - machine.now());
    ticks.push_back(timer.Ticks());
    machine.Advance(2 * MILLISECOND);
    ticks.push_back(timer.Ticks());
  }
  EXPECT_EQ(ticks, (std::vector<uint32_t>{0, 1, 1, 1, 1, 3, 3, 3}));
}

// The model itself, as the wait sees it through ports 40h and 43h: the
// count's fall per clock, the status byte, IRQ0 once per period and the
// BIOS tick at 18.2 Hz whatever the reload.
TEST(Simulated8254, CountsAtTheTimersRateAndKeepsTheTick) {
  for (const Setting& setting : SETTINGS) {
    Machine machine;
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

// Each timer setting is a case of its own, so that they run side by side.
class EachSetting : public testing::TestWithParam<Setting> {};

std::string SettingName(const testing::TestParamInfo<Setting>& info) {
  return SettingName(info.param);
}

INSTANTIATE_TEST_SUITE_P(WaitMilliseconds, EachSetting, testing::ValuesIn(SETTINGS), SettingName);

// A resident program that reprograms channel 0 from its INT 8 handler at
// the `at`-th IRQ0 after the wait began, once it has passed the interrupt
// on (a control word, then the count: the 8254 starts the new count at
// once, just after the wrap). The BIOS's tick stays right at either rate.
struct Reprogramming {
  Setting from, to;
};
void PrintTo(const Reprogramming& r, std::ostream* os) {
  PrintTo(r.from, os);
  *os << " to ";
  PrintTo(r.to, os);
}
constexpr Reprogramming REPROGRAMMINGS[] = {{{3, 65536}, {3, 1193}},  {{2, 65536}, {2, 1193}},
                                            {{3, 65536}, {3, 59659}}, {{2, 65536}, {2, 59660}},
                                            {{3, 65536}, {2, 19886}}, {{3, 1193}, {3, 65536}},
                                            {{2, 59660}, {2, 65536}}, {{3, 39772}, {3, 4096}}};

void ReprogramAtInterrupt(sim::Machine& machine, int at, Setting to) {
  constexpr FarPointer ENTRY{0x0100, 0x9000};
  const FarPointer previous = machine.vector(0x08);
  machine.RegisterEntry(ENTRY, [&machine, previous, calls = std::make_shared<int>(0), at, to] {
    machine.RunHandler(previous);
    if (++*calls == at) {
      WritePort(0x43, static_cast<uint8_t>(0x30 | to.mode << 1));  // channel 0, low then high byte
      WritePort(0x40, static_cast<uint8_t>(to.reload));
      WritePort(0x40, static_cast<uint8_t>(to.reload >> 8));
    }
  });
  machine.SetVectorDirect(0x08, ENTRY);
}

class EachReprogramming : public testing::TestWithParam<Reprogramming> {};

INSTANTIATE_TEST_SUITE_P(
    WaitMilliseconds, EachReprogramming, testing::ValuesIn(REPROGRAMMINGS),
    [](const testing::TestParamInfo<Reprogramming>& info) {
      return SettingName({info.param.from, 0}) + "_to_" + SettingName({info.param.to, 0});
    });

TEST_P(EachReprogramming, NeverShortWhenChannel0IsReprogrammed) {
  const Reprogramming r = GetParam();
  for (int at : {1, 2}) {
    for (Nanos phase : PHASES) {
      SCOPED_TRACE(Name(r.from, 0, phase) + ", reprogrammed at IRQ0 " + std::to_string(at));
      for (uint16_t ms : {100, 1500}) {
        Machine machine;
        sim::Pit8254& timer = machine.InstallTimer(r.from.mode, r.from.reload);
        const uint32_t ticks = timer.Ticks();
        while (timer.Ticks() == ticks) machine.Advance(10 * sim::MICROSECOND);
        machine.Advance(phase);
        ReprogramAtInterrupt(machine, at, r.to);
        const Nanos start = machine.now();
        WaitMilliseconds(ms);
        EXPECT_GE(machine.now() - start, ms * MILLISECOND) << ms << " ms";
        EXPECT_LE(machine.now() - start, ms * MILLISECOND * 101 / 100) << ms << " ms";
        if (ms == 1500) {
          EXPECT_EQ(timer.reload(), r.to.reload) << "reprogrammed during the wait";
        }
      }
    }
  }
}

// A 100 ms wait, 15 of them and one of 1500 ms: never shorter than asked,
// at most 1 % longer.
void ExpectOnTime(sim::Machine& machine, Nanos phase) {
  const Nanos one = Measure(machine, 1, 100, phase);
  EXPECT_GE(one, 100 * MILLISECOND);
  EXPECT_LE(one, 101 * MILLISECOND);
  const Nanos fifteen = Measure(machine, 15, 100, phase);
  EXPECT_GE(fifteen, 1500 * MILLISECOND);
  EXPECT_LE(fifteen, 1515 * MILLISECOND);
  EXPECT_TRUE(machine.interruptFlag());
}

TEST_P(EachSetting, HoldsAndAcrossMidnight) {
  const Setting setting = GetParam();
  for (uint32_t ticks : {0x1234u, MIDNIGHT - 2}) {
    for (Nanos phase : PHASES) {
      Machine machine;
      machine.InstallTimer(setting.mode, setting.reload).SetTicks(ticks);
      SCOPED_TRACE(Name(setting, ticks, phase));
      ExpectOnTime(machine, phase);
      if (ticks > 0x1234u) {
        EXPECT_EQ(machine.BiosByte(0x70), 1) << "midnight passed during the waits";
      }
    }
  }
}

// Ticks that the BIOS counts late or two at once: IRQ0 raised up to 6.5 ms
// after the wrap (always, or once in ten wraps), every other or every
// fourth tick held back and handed on with the next, and both. The waits
// start from a wrap, where a tick may still be due, and across midnight.
struct TickFault {
  const char* name;
  Nanos lateBy;
  int lateEvery;
  int holdBackEvery;
};
constexpr TickFault TICK_FAULTS[] = {
    {"late 6.5 ms", 6500 * sim::MICROSECOND, 1, 0},
    {"late 6.5 ms once in ten", 6500 * sim::MICROSECOND, 10, 0},
    {"late 2 ms", 2 * MILLISECOND, 1, 0},
    {"every other in pairs", 0, 1, 2},
    {"every fourth in pairs", 0, 1, 4},
    {"late 3 ms and every other in pairs", 3 * MILLISECOND, 1, 2},
};
constexpr Nanos AFTER_WRAP[] = {0,
                                500 * sim::MICROSECOND,
                                3 * MILLISECOND,
                                6 * MILLISECOND,
                                21 * MILLISECOND,
                                40 * MILLISECOND};

// Lets time run to `phase` after the count's next wrap.
void ToWrap(sim::Machine& machine, Nanos phase) {
  sim::Pit8254& timer = *machine.timer();
  uint16_t last = timer.Count();
  for (;;) {
    machine.Advance(2 * sim::MICROSECOND);
    const uint16_t count = timer.Count();
    const bool wrapped = (count > last && last != 0) || (count == 0 && last != 0);
    last = count;
    if (wrapped && timer.Output()) break;
  }
  machine.Advance(phase);
}

// Each setting with each tick fault, IRQ0 late only by less than OUT0's
// high time, so at the BIOS's rate only.
struct Faulty {
  Setting setting;
  TickFault fault;
};
void PrintTo(const Faulty& f, std::ostream* os) {
  PrintTo(f.setting, os);
  *os << ", ticks " << f.fault.name;
}
std::vector<Faulty> FaultySettings() {
  std::vector<Faulty> all;
  for (const Setting& setting : SETTINGS) {
    for (const TickFault& fault : TICK_FAULTS) {
      if (fault.lateBy == 0 || setting.reload == 65536) all.push_back({setting, fault});
    }
  }
  return all;
}

class EachTickFault : public testing::TestWithParam<Faulty> {};

std::string FaultyName(const testing::TestParamInfo<Faulty>& info) {
  std::string name = "mode" + std::to_string(info.param.setting.mode) + "_count" +
                     std::to_string(info.param.setting.reload) + "_" + info.param.fault.name;
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(WaitMilliseconds, EachTickFault, testing::ValuesIn(FaultySettings()),
                         FaultyName);

TEST_P(EachTickFault, NeverShortWhenTicksComeLateOrInPairs) {
  const Setting setting = GetParam().setting;
  const TickFault fault = GetParam().fault;
  for (size_t p = 0; p < std::size(AFTER_WRAP); ++p) {
    const Nanos phase = AFTER_WRAP[p];
    const uint32_t ticks = p % 2 == 0 ? 0x1234u : MIDNIGHT - 3;
    Machine machine;
    sim::Pit8254& timer = machine.InstallTimer(setting.mode, setting.reload);
    timer.SetTicks(ticks);
    timer.lateBy = fault.lateBy;
    timer.lateEvery = fault.lateEvery;
    timer.holdBackEvery = fault.holdBackEvery;
    SCOPED_TRACE(Name(setting, ticks, phase) + " after a wrap, ticks " + fault.name);
    ToWrap(machine, phase);
    Nanos start = machine.now();
    WaitMilliseconds(100);
    EXPECT_GE(machine.now() - start, 100 * MILLISECOND);
    EXPECT_LE(machine.now() - start, 101 * MILLISECOND);
    ToWrap(machine, phase);
    start = machine.now();
    for (int i = 0; i < 15; ++i) WaitMilliseconds(100);
    EXPECT_GE(machine.now() - start, 1500 * MILLISECOND);
    EXPECT_LE(machine.now() - start, 1515 * MILLISECOND);
    if (ticks > 0x1234u) {
      EXPECT_EQ(machine.BiosByte(0x70), 1) << "midnight passed";
    }
  }
}

// Another program's timer interrupt handler that latches channel 0 and
// reads its count, taken right after each of the wait's read-back
// commands as soon as the flag allows: a sample whose reads it came
// between would be garbage.
TEST_P(EachSetting, SampleIsNotSplitByAnInterruptHandlersLatch) {
  const Setting setting = GetParam();
  for (Nanos phase : PHASES) {
    Machine machine;
    sim::Pit8254& timer = machine.InstallTimer(setting.mode, setting.reload);
    int latches = 0;
    timer.interruptAfterReadBack = [&latches] {
      WritePort(0x43, 0x00);  // counter latch, channel 0
      ReadCount();
      ++latches;
    };
    SCOPED_TRACE(Name(setting, 0, phase));
    const Nanos one = Measure(machine, 1, 100, phase);
    EXPECT_GE(one, 100 * MILLISECOND);
    EXPECT_LE(one, 101 * MILLISECOND);
    EXPECT_GT(latches, 1000);
  }
}

// The slow timer interrupt in front of a handler that holds every second
// or fourth tick back and hands it on with the next (so it works on every
// IRQ0): each of a pair is a wrap of its own. A 1500 ms wait is never
// short. The stall hides the count's first half and the top of its second
// (mode 3) or the top of every period (mode 2), so the count shows a
// shorter period than it is, and the ticks, a period each, no more: up to
// twice as long (see SlowTimerInterruptNeverShortensAWait).
TEST(WaitMilliseconds, SlowTimerInterruptWithTicksInPairs) {
  for (uint8_t mode : {3, 2}) {
    for (int every : {2, 4}) {
      for (Nanos phase : PHASES) {
        Machine machine;
        sim::Pit8254& timer = machine.InstallTimer(mode, 65536);
        timer.stallPerTick = 40 * MILLISECOND;
        timer.stallHeldBackToo = true;
        timer.holdBackEvery = every;
        SCOPED_TRACE(Name({mode, 65536}, 0, phase) + ", every " + std::to_string(every) +
                     "th tick held back");
        const Nanos whole = Measure(machine, 1, 1500, phase);
        EXPECT_GE(whole, 1500 * MILLISECOND);
        EXPECT_LE(whole, (mode == 3 ? 3000 : 6000) * MILLISECOND);
      }
    }
  }
}

// A slow timer hook that behaves: 20 ms with interrupts enabled on every
// tick, after the BIOS's handler or in front of it (the tick then comes
// 20 ms late), in the BIOS's mode 3. The wait due while it works ends when
// it returns: 15 waits of 100 ms of their own add up those overruns
// (1.64 s), while 15 steps of one stopwatch, as the reply wait takes them,
// and one wait of 1500 ms run over once at most. (In mode 2 the hook hides
// the count's top on every wrap, and the waits take up to 4 % more.)
TEST(Stopwatch, KeepsOneScheduleBehindASlowTimerHook) {
  for (bool afterTheBios : {true, false}) {
    for (uint8_t mode : {3}) {
      for (Nanos phase : PHASES) {
        Machine machine;
        sim::Pit8254& timer = machine.InstallTimer(mode, 65536);
        timer.stallPerTick = 20 * MILLISECOND;
        timer.stallAfterTheBios = afterTheBios;
        SCOPED_TRACE(Name({mode, 65536}, 0, phase) +
                     (afterTheBios ? ", hook after the BIOS" : ", hook before the BIOS"));
        const Nanos steps = MeasureSteps(machine, 15, 100, phase);
        EXPECT_GE(steps, 1500 * MILLISECOND);
        EXPECT_LE(steps, 1545 * MILLISECOND);
        const Nanos whole = Measure(machine, 1, 1500, phase);
        EXPECT_GE(whole, 1500 * MILLISECOND);
        EXPECT_LE(whole, 1545 * MILLISECOND);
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
    Machine machine;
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

// Samples that come faster than the count moves (QEMU's reads take tens of
// nanoseconds) read the same count many times in a row, more than the
// 65536 that mean a stopped timer in all: only those in a row count. The
// wait is never short and at most 1 % long, and a step of the count longer
// for each wrap (the wait takes nothing of a new top that the count has
// not shown, as the reload may have changed there: 10 % at 1193 in mode 3).
TEST(WaitMilliseconds, LastsAsAskedWhenSamplesRepeatTheCount) {
  constexpr Nanos STEP = 50 * sim::MICROSECOND;
  for (const Setting& setting : SETTINGS) {
    Machine machine;
    machine.InstallTimer(setting.mode, setting.reload).countShownEvery = STEP;
    SCOPED_TRACE(Name(setting, 0, 0));
    const Nanos took = Measure(machine, 1, 1500, 0);
    const Nanos wraps = (setting.mode == 3 ? 2 : 1) * 1500 * MILLISECOND /
                        (setting.reload * sim::SECOND / sim::Pit8254::CLOCK_HZ);
    EXPECT_GE(took, 1500 * MILLISECOND);
    EXPECT_LE(took, 1515 * MILLISECOND + wraps * STEP);
  }
}

TEST(WaitMilliseconds, EndsWhenTheCountStops) {
  Machine machine;
  machine.InstallTimer(3, 65536).StopCount();
  const Nanos start = machine.now();
  WaitMilliseconds(100);
  EXPECT_LT(machine.now() - start, 1000 * MILLISECOND);
}

// A timer interrupt handler in front of the BIOS's that runs 40 ms on each
// tick: the samples miss the count's wraps (a half period is 27.5 ms in
// mode 3) and, worse, the top of each period the handler starts with. No
// wait may be shorter than asked; it may be longer. What the count then
// shows is just what a faster timer whose tick counts every IRQ0 would
// show (a period as long as the count seen, and a tick each), so the wait
// takes the period for that short and the ticks for a period each: in
// mode 3 the second half shows whence the first began (up to twice as
// long), in mode 2 nothing does (the 15 ms of each 55 that the count is
// seen: up to four times as long). Each wait may end a stall and a
// period late besides.
TEST_P(EachSetting, SlowTimerInterruptNeverShortensAWait) {
  const Setting setting = GetParam();
  const int longest = setting.mode == 3 && setting.reload == 65536 ? 2 : 4;
  for (Nanos phase : PHASES) {
    Machine machine;
    machine.InstallTimer(setting.mode, setting.reload).stallPerTick = 40 * MILLISECOND;
    SCOPED_TRACE(Name(setting, 0, phase));
    const Nanos one = Measure(machine, 1, 100, phase);
    EXPECT_GE(one, 100 * MILLISECOND);
    EXPECT_LE(one, longest * 100 * MILLISECOND + 100 * MILLISECOND);
    const Nanos fifteen = Measure(machine, 15, 100, phase);
    EXPECT_GE(fifteen, 1500 * MILLISECOND);
    EXPECT_LE(fifteen, longest * 1500 * MILLISECOND + 15 * 40 * MILLISECOND);
    const Nanos whole = Measure(machine, 1, 1500, phase);
    EXPECT_GE(whole, 1500 * MILLISECOND);
    EXPECT_LE(whole, longest * 1500 * MILLISECOND);
  }
}

}  // namespace
