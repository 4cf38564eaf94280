// The DOS back end's millisecond wait on every timer setting a PC may be
// left with and on each PC it meets: the table that says it is never short
// and at most 3 % long, and any reload never short. Their rows simulate
// minutes in all, so they are an executable of their own, which the
// sanitizer build leaves out (the same code runs there under the other wait
// tests).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/sim/machine.h"
#include "platform/sim/pit8254.h"
#include "tests/host/clock/wait_fixture.h"

namespace {

using namespace clock_test;

// The settings a PC may be left with, on each PC the wait meets. Channel 0
// in mode 2 or 3 at the BIOS's rate, a little faster, twice as fast and
// at 1 kHz; the BIOS tick kept at 18.2 Hz by a resident program or
// counting every IRQ0 (then it says nothing about time); the 8254 as the
// data sheet, DOSBox and QEMU show it; a processor that samples it every
// few microseconds or, as the slowest emulated one does (DOSBox at 3000
// cycles or below: about 50 us a sample), far apart, with the fast timer's
// hook holding each IRQ0 10 us. The reply wait's 15 steps of 100 ms on one
// stopwatch each end no earlier than due, and a wait of 1500 ms takes
// 1500 ms -0/+3 %.
struct Pc {
  const char* name;
  sim::Pit8254::Emulation emulation;
  Nanos portAccessTime;
  Nanos handlerTimePerIrq0;
};
constexpr Pc PCS[] = {
    {"data_sheet", sim::Pit8254::Emulation::DataSheet, sim::PORT_ACCESS_TIME, 0},
    {"data_sheet_slow", sim::Pit8254::Emulation::DataSheet, 12 * sim::MICROSECOND,
     10 * sim::MICROSECOND},
    {"dosbox", sim::Pit8254::Emulation::DosBox, sim::PORT_ACCESS_TIME, 0},
    {"dosbox_slow", sim::Pit8254::Emulation::DosBox, 12 * sim::MICROSECOND, 10 * sim::MICROSECOND},
    {"qemu", sim::Pit8254::Emulation::Qemu, sim::PORT_ACCESS_TIME, 0},
};
struct OnPc {
  Setting setting;
  bool tickKept;
  Pc pc;
};
void PrintTo(const OnPc& o, std::ostream* os) {
  PrintTo(o.setting, os);
  *os << (o.tickKept ? ", tick kept" : ", tick at every IRQ0") << ", " << o.pc.name;
}
std::vector<OnPc> OnEachPc() {
  std::vector<OnPc> all;
  for (const Pc& pc : PCS) {
    for (uint32_t reload : {65536u, 59659u, 32768u, 1193u}) {
      for (uint8_t mode : {2, 3}) {
        for (bool kept : {true, false}) all.push_back({{mode, reload}, kept, pc});
      }
    }
  }
  // Reloads between, on the data sheet's 8254: odd ones, those either side
  // of the period from which the ticks bound the wait (8 ms), the top less 1.
  for (uint32_t reload : {2001u, 9545u, 9547u, 19886u, 39773u, 65535u}) {
    for (uint8_t mode : {2, 3}) {
      for (bool kept : {true, false}) all.push_back({{mode, reload}, kept, PCS[0]});
    }
  }
  return all;
}

class EachPc : public testing::TestWithParam<OnPc> {};

INSTANTIATE_TEST_SUITE_P(WaitMilliseconds, EachPc, testing::ValuesIn(OnEachPc()),
                         [](const testing::TestParamInfo<OnPc>& info) {
                           return std::string(info.param.pc.name) + "_" +
                                  SettingName(info.param.setting) +
                                  (info.param.tickKept ? "_tick_kept" : "_tick_every_irq0");
                         });

TEST_P(EachPc, NeverShortAtMost3PercentLong) {
  const OnPc row = GetParam();
  for (Nanos phase : {Nanos{0}, 27 * MILLISECOND + 400 * sim::MICROSECOND}) {
    Machine machine;
    machine.portAccessTime = row.pc.portAccessTime;
    sim::Pit8254& timer = machine.InstallTimer(row.setting.mode, row.setting.reload);
    timer.emulation = row.pc.emulation;
    timer.biosCountsEveryIrq0 = !row.tickKept;
    timer.handlerTimePerIrq0 = row.pc.handlerTimePerIrq0;
    SCOPED_TRACE(Name(row.setting, 0, phase));
    ToTick(machine, phase);
    const Nanos start = machine.now();
    StartStopwatch();
    for (int i = 1; i <= 15; ++i) {
      WaitUntilElapsed(static_cast<uint16_t>(i * 100));
      ASSERT_GE(machine.now() - start, i * 100 * MILLISECOND) << "step " << i;
    }
    EXPECT_LE(machine.now() - start, 1545 * MILLISECOND);
    const Nanos whole = Measure(machine, 1, 1500, phase);
    EXPECT_GE(whole, 1500 * MILLISECOND);
    EXPECT_LE(whole, 1545 * MILLISECOND);
  }
}

// Any reload from 2 to 65536, in both modes: never shorter than asked. The
// fastest rates take IRQ0 more often than the processor can serve it, so
// the tick runs slow, and a period shorter than a sample leaves the count
// nothing to follow: the waits run long (at reload 5 in mode 3, 1.5 s takes
// 39 s). A case per setting, so that the slow ones run side by side.
class AnyReload : public testing::TestWithParam<Setting> {};

TEST_P(AnyReload, NeverShort) {
  const Setting setting = GetParam();
  Machine machine;
  machine.InstallTimer(setting.mode, setting.reload);
  SCOPED_TRACE(Name(setting, 0, 7 * MILLISECOND));
  EXPECT_GE(Measure(machine, 1, 100, 7 * MILLISECOND), 100 * MILLISECOND);
  EXPECT_GE(Measure(machine, 1, 1500, 7 * MILLISECOND), 1500 * MILLISECOND);
}

std::vector<Setting> AnyReloadSettings() {
  std::vector<Setting> settings;
  for (uint32_t reload : {2u, 3u, 5u, 100u, 32767u, 32769u, 49151u, 65535u}) {
    for (uint8_t mode : {2, 3}) settings.push_back(Setting{mode, reload});
  }
  return settings;
}

INSTANTIATE_TEST_SUITE_P(WaitMilliseconds, AnyReload, testing::ValuesIn(AnyReloadSettings()),
                         [](const testing::TestParamInfo<Setting>& info) {
                           return SettingName(info.param);
                         });

}  // namespace
