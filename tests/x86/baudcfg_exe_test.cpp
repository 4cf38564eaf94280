// BAUDCFG.EXE as built, on the emulated PC: its table of settings and
// refusals once (exit code, both streams, the UARTs), and the port
// accesses of one setting as the host tests expect them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/x86/exe_run.h"

namespace x86 {
namespace {

using sim::Access;
using sim::AccessRecord;

// Indexed by port number less one, so COM2 is BASES[1], 0x2F8; the register checks below rely on
// this order.
constexpr uint16_t BASES[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
const char COMMAND_LINE_ERROR[] = "Fehler in der Kommandozeile\r\n";
// Expected on standard output, while the line above goes to standard error in the same run. \x84
// is the a-umlaut in the PC's code page 437, a single byte.
const char RATE_ERROR[] = "\r\nUnzul\x84ssige Baudrate \r\n";
const char USAGE[] =
    "usage : BAUDCFG COM-Port Baudrate Databits Stopbits Parity\r\n"
    "e.g.  : BAUDCFG com2 19200 8 1 o";

// For a refusal, `port` is 0 and matches none of the four ports, so `lcr` and `divisor` are then
// not looked at.
struct BaudcfgCase {
  const char* name;
  const char* tail;
  // 0 for a setting made, 1 to 5 for the port, rate, data bits, stop bits or parity refused, 6 for
  // a wrong number of arguments.
  int exitCode;
  int port;  // the port set, 0 for none
  // The UART's line control: bits 0-1 hold the data bits less 5, bit 2 the longer stop, bit 3
  // parity on, bit 4 even. 7 data bits, 1 stop bit, even gives 2 + 8 + 16 = 0x1A.
  uint8_t lcr;
  // 115200 over the rate: 19200 gives 6, and 134.5 gives 857 although the report prints 134. A
  // rate taken modulo 2^32 counts as what is left: 4294976896 - 4294967296 = 9600, so 12.
  uint16_t divisor;
  const char* output;
  const char* error;
};

// A selection of the host tests' table (program_test.cpp): each way a
// setting is read, and each check that refuses one.
const BaudcfgCase CASES[] = {
    {"LowerCaseCom", " com2 19200 8 1 o", 0, 2, 0x0B, 6, "\r\nCOM2: 19200, 8, 1, Odd\r\n", ""},
    {"OnlyFourthCharacterCounts", " com10 9600 8 1 n", 0, 1, 0x03, 12,
     "\r\nCOM1: 9600, 8, 1, None\r\n", ""},
    {"Com4", " com4 1200 8 1 N", 0, 4, 0x03, 96, "\r\nCOM4: 1200, 8, 1, None\r\n", ""},
    {"FractionalRate", " com1 134.5 8 1 n", 0, 1, 0x03, 857, "\r\nCOM1: 134, 8, 1, None\r\n", ""},
    {"RateWithUnit", " com1 19200baud 7 1 e", 0, 1, 0x1A, 6, "\r\nCOM1: 19200, 7, 1, Even\r\n", ""},
    {"Fastest", " com1 +115200 8 1 n", 0, 1, 0x03, 1, "\r\nCOM1: 115200, 8, 1, None\r\n", ""},
    {"RateWrapsAt32Bits", " com1 4294976896 8 1 n", 0, 1, 0x03, 12,
     "\r\nCOM1: 9600, 8, 1, None\r\n", ""},
    {"NegatedWrappedRate", " com1 -4294967246 8 1 n", 0, 1, 0x03, 2304,
     "\r\nCOM1: 50, 8, 1, None\r\n", ""},
    {"DataBitsTakeLow16Bits", " com1 9600 65541 1 n", 0, 1, 0x00, 12,
     "\r\nCOM1: 9600, 5, 1, None\r\n", ""},
    {"TwoStopBitsAtFiveDataBits", " com1 9600 5 2 n", 0, 1, 0x04, 12,
     "\r\nCOM1: 9600, 5, 1.5, None\r\n", ""},
    {"TwoStopBitsAtSixDataBits", " com1 300 6 2 e", 0, 1, 0x1D, 384,
     "\r\nCOM1: 300, 6, 2, Even\r\n", ""},
    {"ParityCapitalOdd", " com3 9600 8 1 Odd", 0, 3, 0x0B, 12, "\r\nCOM3: 9600, 8, 1, Odd\r\n", ""},
    {"PortZero", " com0 9600 8 1 n", 1, 0, 0, 0, "", COMMAND_LINE_ERROR},
    {"PortLetter", " comx 9600 8 1 n", 1, 0, 0, 0, "", COMMAND_LINE_ERROR},
    {"ThreeCharacterPort", " COM 9600 8 1 n", 1, 0, 0, 0, "", COMMAND_LINE_ERROR},
    {"RateNotInTable", " com2 14400 8 1 n", 2, 0, 0, 0, RATE_ERROR, COMMAND_LINE_ERROR},
    {"RateMatchesOnlyInLow16Bits", " com2 75136 8 1 n", 2, 0, 0, 0, RATE_ERROR, COMMAND_LINE_ERROR},
    {"NineDataBits", " com2 9600 9 1 n", 3, 0, 0, 0, "", COMMAND_LINE_ERROR},
    {"ThreeStopBits", " com2 9600 8 3 n", 4, 0, 0, 0, "", COMMAND_LINE_ERROR},
    {"MarkParity", " com2 9600 8 1 m", 5, 0, 0, 0, "", COMMAND_LINE_ERROR},
    {"TooFewArguments", " com2 9600 8 1", 6, 0, 0, 0, USAGE, ""},
    {"TooManyArguments", " com2 19200 8 1 o x", 6, 0, 0, 0, USAGE, ""},
    {"NoArguments", "", 6, 0, 0, 0, USAGE, ""},
};

class BaudcfgExe : public ::testing::TestWithParam<BaudcfgCase> {};

TEST_P(BaudcfgExe, SetsAndReportsOrRefuses) {
  const BaudcfgCase& c = GetParam();
  ExeRun run;
  run.machine.InstallStandardPorts(4);
  // No case expects 0x1F or 0x0101, so a port left alone can be told from one that was set. Both
  // divisor bytes are nonzero: a program that wrote only the low byte 6 would leave 0x0106.
  for (uint16_t base : BASES) run.machine.UartAt(base)->SetRegistersDirect(0x1F, 0x0101, 0, 0);
  ASSERT_TRUE(run.Load(Program{ShippedFile("BAUDCFG.EXE"), c.tail, {}, "C:\\BAUDCFG.EXE"}));

  ASSERT_EQ(run.Run(), RealModePc::Outcome::Ended) << run.pc.fault();

  EXPECT_EQ(run.dos.exitCode, c.exitCode);
  EXPECT_EQ(run.dos.standardOutput, c.output);
  EXPECT_EQ(run.dos.standardError, c.error);
  // All four ports are compared, so setting the right one and disturbing another fails too.
  for (int port = 1; port <= 4; ++port) {
    const sim::Uart8250& uart = *run.machine.UartAt(BASES[port - 1]);
    EXPECT_EQ(uart.lcr(), port == c.port ? c.lcr : 0x1F) << "COM" << port;
    EXPECT_EQ(uart.divisor(), port == c.port ? c.divisor : 0x0101) << "COM" << port;
  }
  EXPECT_EQ(run.ChangesToThePc(), "");
  EXPECT_TRUE(run.dos.problems.empty());
  // The register checks above can't see a read, or a write of the value already there; a refusal
  // must come before any port access at all.
  if (c.port == 0) {
    for (const AccessRecord& r : run.pc.log()) {
      EXPECT_FALSE(r.kind == Access::PortRead || r.kind == Access::PortWrite) << sim::Describe(r);
    }
  }
  EXPECT_LE(sim::LongestInterruptsOff(run.pc.log()).portAccesses, sim::FEW_PORT_ACCESSES);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, BaudcfgExe, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BaudcfgExeAccesses, SetsAndReadsBackWithExactlyTheseAccesses) {
  ExeRun run;
  run.machine.InstallStandardPorts(2);
  ASSERT_TRUE(run.Load(Program{ShippedFile("BAUDCFG.EXE"), " com2 19200 8 1 o", {}, "C:\\B.EXE"}));
  ASSERT_EQ(run.Run(), RealModePc::Outcome::Ended) << run.pc.fault();
  const uint16_t b = 0x2F8;
  // Bit 7 of the line control (0x80) puts the divisor at b + 0 and b + 1. It is set to write 6,
  // cleared by the 0x0B that sets the format, and set again to read the divisor back. Without the
  // last write those two addresses would go on reaching the divisor instead of the data and
  // interrupt enable registers.
  const std::vector<AccessRecord> expected = {
      {Access::PortWrite, b + 3, 0x80}, {Access::PortWrite, b + 0, 0x06},
      {Access::PortWrite, b + 1, 0x00}, {Access::PortWrite, b + 3, 0x0B},
      {Access::PortRead, b + 3, 0x0B},  {Access::PortWrite, b + 3, 0x80},
      {Access::PortRead, b + 0, 0x06},  {Access::PortRead, b + 1, 0x00},
      {Access::PortWrite, b + 3, 0x0B},
  };
  // Compared as text, so a failure shows both sequences in readable form.
  EXPECT_EQ(sim::Describe(run.pc.log()), sim::Describe(expected));
  EXPECT_EQ(run.dos.exitCode, 0);
}

}  // namespace
}  // namespace x86
