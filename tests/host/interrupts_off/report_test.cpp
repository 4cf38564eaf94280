// The bench's judgement at its goal: a run whose longest stretch with
// interrupts off has FEW_PORT_ACCESSES (8) port accesses meets it, one
// with 9 misses it, whatever else the log holds.
#include <gtest/gtest.h>

#include <string>

#include "platform/sim/machine.h"
#include "tools/interrupts_off/stretch_report.h"

namespace {

constexpr uint16_t COM1_LSR = 0x3FD;

TEST(InterruptsOffReport, MeetsTheGoalOfEightAccessesAndMissesAtNine) {
  ASSERT_EQ(sim::FEW_PORT_ACCESSES, 8u);
  struct {
    size_t accesses;
    bool met;
    const char* verdict;
  } cases[] = {{8, true, "met"}, {9, false, "MISSED"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accesses);
    sim::Machine machine;
    machine.InstallStandardPorts(1);
    machine.PortRead(COM1_LSR);  // with interrupts on: no part of any stretch
    machine.Cli();
    for (size_t i = 0; i < c.accesses; ++i) machine.PortRead(COM1_LSR);
    machine.Sti();
    machine.Cli();
    machine.PortRead(COM1_LSR);  // a shorter stretch after it
    machine.Sti();
    testing::internal::CaptureStdout();
    const bool met = interrupts_off::Report("PROGRAM", "a run", machine);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(met, c.met);
    const std::string first = out.substr(0, out.find('\n'));
    EXPECT_NE(first.find(std::to_string(c.accesses) + " port accesses"), std::string::npos)
        << first;
    EXPECT_EQ(first.substr(first.rfind(' ') + 1), c.verdict) << first;
  }
}

}  // namespace
