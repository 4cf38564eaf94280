/*
 * Runs ShowPort on a simulated PC and checks the report it prints, its return value and what it
 * leaves in the UART. The table-driven test loads line control and divisor values straight into
 * COM1, calls ShowPort, then compares the text and both registers. Two separate tests use the
 * machine's access log: one pins the exact order of BIOS and port accesses for a present port, the
 * other that an absent port causes no port access.
 */
#include "baudcfg/show_port.h"

#include <vector>

#include "baudcfg_fixture.h"

namespace {

using sim::Access;
using sim::AccessRecord;

// What ShowPort reports for a register state that SetPort may not have left.
struct ReadBackCase {
  const char* name;
  uint8_t lcr;
  uint16_t divisor;
  const char* report;
};

class ReadBackTest : public BaudcfgTest, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(ReadBackTest, ReportsAndRestoresLcr) {
  const ReadBackCase& c = GetParam();
  machine.InstallStandardPorts(1);
  Com(1).SetRegistersDirect(c.lcr, c.divisor, 0, 0);

  EXPECT_EQ(ShowPort(1), 0);

  EXPECT_EQ(machine.standardOutput(), c.report);
  EXPECT_EQ(Com(1).lcr(), c.lcr);
  EXPECT_EQ(Com(1).divisor(), c.divisor);
}

// The rate is 115200 divided by the divisor: 96 gives 1200, while 8 would be 14400, which is
// reported as 0. In 0x0D the low two bits (01) mean 6 data bits, bit 2 means two stop bits, and
// bit 3 without bit 4 means odd parity. With 5 data bits, as in 0x04, bit 2 means 1.5 stop bits.
INSTANTIATE_TEST_SUITE_P(
    Registers, ReadBackTest,
    ::testing::Values(
        ReadBackCase{"DivisorNotInTable", 0x03, 8, "\r\nCOM1: 0, 8, 1, None\r\n"},
        ReadBackCase{"HighByteMustMatchToo", 0x03, 0x0059, "\r\nCOM1: 0, 8, 1, None\r\n"},
        ReadBackCase{"LowByteMustMatchToo", 0x03, 0x0359 + 0x0100, "\r\nCOM1: 0, 8, 1, None\r\n"},
        ReadBackCase{"DivisorWithHighByte", 0x03, 857, "\r\nCOM1: 134, 8, 1, None\r\n"},
        ReadBackCase{"LowestRate", 0x02, 2304, "\r\nCOM1: 50, 7, 1, None\r\n"},
        ReadBackCase{"EvenSelectWithoutEnable", 0x13, 12, "\r\nCOM1: 9600, 8, 1, "},
        ReadBackCase{"StickParityShowsAsOdd", 0x2B, 12, "\r\nCOM1: 9600, 8, 1, Odd\r\n"},
        ReadBackCase{"StickParityShowsAsEven", 0x3B, 12, "\r\nCOM1: 9600, 8, 1, Even\r\n"},
        ReadBackCase{"BreakNotShown", 0x40, 12, "\r\nCOM1: 9600, 5, 1, None\r\n"},
        ReadBackCase{"OneAndAHalfStopBits", 0x04, 96, "\r\nCOM1: 1200, 5, 1.5, None\r\n"},
        ReadBackCase{"TwoStopBits", 0x0D, 96, "\r\nCOM1: 1200, 6, 2, Odd\r\n"},
        // DLAB already set: the read-back must put it back as it found it.
        ReadBackCase{"DlabLeftSet", 0x83, 1, "\r\nCOM1: 115200, 8, 1, None\r\n"}),
    [](const ::testing::TestParamInfo<ReadBackCase>& info) { return info.param.name; });

TEST_F(BaudcfgTest, ShowPortReadsBackThroughDivisorLatch) {
  machine.InstallStandardPorts(1);
  Com(1).SetRegistersDirect(0x1A, 48, 0, 0);

  ShowPort(1);

  // While DLAB (0x80) is set, offsets 0 and 1 give the divisor instead of data and interrupt
  // enable, so the old LCR must be read first and written back last.
  const std::vector<AccessRecord> expected = {
      {Access::BiosRead, 0x11, 0x02},           {Access::BiosRead, 0x00, COM1_BASE},
      {Access::PortRead, COM1_BASE + 3, 0x1A},  {Access::PortWrite, COM1_BASE + 3, 0x80},
      {Access::PortRead, COM1_BASE + 0, 48},    {Access::PortRead, COM1_BASE + 1, 0},
      {Access::PortWrite, COM1_BASE + 3, 0x1A},
  };
  EXPECT_EQ(machine.log(), expected) << sim::Describe(machine.log());
}

TEST_F(BaudcfgTest, ShowPortOfAbsentPortWritesNothing) {
  machine.InstallStandardPorts(1);

  EXPECT_EQ(ShowPort(2), 1);

  EXPECT_EQ(machine.standardOutput(), "");
  EXPECT_EQ(machine.standardError(), "");
  EXPECT_EQ(PortAccesses(), 0) << sim::Describe(machine.log());
}

}  // namespace
