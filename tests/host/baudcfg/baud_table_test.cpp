/*
 * Runs the whole program once per baud rate on a simulated PC that has one standard port. An
 * accepted rate must end with exit code 0, leave its divisor in the UART and come back in the
 * report. A refused one must end with exit code 2 and the rate message before any port is read or
 * written.
 */
#include <vector>

#include "baudcfg_fixture.h"

namespace {

struct RateCase {
  int32_t rate;
  uint16_t divisor;
};

class RateTest : public BaudcfgTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RateTest, EveryRateSetsItsDivisorAndIsReportedBack) {
  const RateCase& c = GetParam();
  machine.InstallStandardPorts(1);

  EXPECT_EQ(Run({"com1", std::to_string(c.rate), "8", "1", "n"}), 0);

  EXPECT_EQ(Com(1).divisor(), c.divisor);
  EXPECT_EQ(machine.standardOutput(), "\r\nCOM1: " + std::to_string(c.rate) + ", 8, 1, None\r\n");
}

// 115200 / rate, rounded; 134 carries 134.5 baud's divisor.
INSTANTIATE_TEST_SUITE_P(
    BaudTable, RateTest,
    ::testing::Values(RateCase{50, 2304}, RateCase{75, 1536}, RateCase{110, 1047},
                      RateCase{134, 857}, RateCase{150, 768}, RateCase{300, 384},
                      RateCase{600, 192}, RateCase{1200, 96}, RateCase{1800, 64},
                      RateCase{2000, 58}, RateCase{2400, 48}, RateCase{3600, 32},
                      RateCase{4800, 24}, RateCase{7200, 16}, RateCase{9600, 12},
                      RateCase{19200, 6}, RateCase{38400, 3}, RateCase{57600, 2},
                      RateCase{115200, 1}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return std::to_string(info.param.rate); });

// Rates between and around the table's rows are refused.
class MissingRateTest : public BaudcfgTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(MissingRateTest, IsRefusedWithRateMessage) {
  machine.InstallStandardPorts(1);

  EXPECT_EQ(Run({"com1", std::to_string(GetParam()), "8", "1", "n"}), 2);

  EXPECT_EQ(machine.standardOutput(), RATE_ERROR);
  EXPECT_EQ(PortAccesses(), 0);
}

// A whole divisor is not enough: 14400 and 28800 would divide 115200 into 8 and 4, but neither has
// a row. 135 and 115201 lie one above a row, so a nearest match would be caught.
INSTANTIATE_TEST_SUITE_P(BaudTable, MissingRateTest,
                         ::testing::Values(0, 49, 135, 14400, 28800, 56000, 115201, 230400));

}  // namespace
