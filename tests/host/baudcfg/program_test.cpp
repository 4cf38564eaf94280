/*
 * Runs complete BAUDCFG command lines on a simulated PC and checks exit code, both output streams,
 * UART registers and the access log. A good command goes through two steps, setting the port and
 * then reading it back for the report, so the report shows what the UART holds rather than what
 * was typed. A bad one must be refused before the first port access, with an exit code that names
 * the failing argument. Each test sets up its ports before Run, since the program finds them
 * through the BIOS data area.
 */
#include <string>
#include <vector>

#include "baudcfg_fixture.h"

namespace {

using sim::Access;
using sim::AccessRecord;

// Pins the order of accesses, not just the result. The divisor registers share addresses with
// other UART registers and are reached only while bit 7 of the line control register is set, so
// 0x80 must come before them and the real line setting after them.
TEST_F(BaudcfgTest, SetsAndReportsWithExactlyTheseAccesses) {
  machine.InstallStandardPorts(2);

  EXPECT_EQ(Run({"com2", "19200", "8", "1", "o"}), 0);

  EXPECT_EQ(machine.standardOutput(), "\r\nCOM2: 19200, 8, 1, Odd\r\n");
  EXPECT_EQ(machine.standardError(), "");
  // 8 data bits (0x03) plus parity on (0x08); the even-parity bit 0x10 stays clear, which makes it
  // odd.
  EXPECT_EQ(Com(2).lcr(), 0x0B);
  // 115200 / 19200 = 6.
  EXPECT_EQ(Com(2).divisor(), 6);
  const std::vector<AccessRecord> expected = {
      // SetPort: equipment byte (2 ports), COM2's base, then the UART.
      {Access::BiosRead, 0x11, 0x04},
      {Access::BiosRead, 0x02, COM2_BASE},
      {Access::PortWrite, COM2_BASE + 3, 0x80},
      {Access::PortWrite, COM2_BASE + 0, 0x06},
      {Access::PortWrite, COM2_BASE + 1, 0x00},
      {Access::PortWrite, COM2_BASE + 3, 0x0B},
      // ShowPort: the same lookup, then the read-back.
      {Access::BiosRead, 0x11, 0x04},
      {Access::BiosRead, 0x02, COM2_BASE},
      {Access::PortRead, COM2_BASE + 3, 0x0B},
      {Access::PortWrite, COM2_BASE + 3, 0x80},
      {Access::PortRead, COM2_BASE + 0, 0x06},
      {Access::PortRead, COM2_BASE + 1, 0x00},
      {Access::PortWrite, COM2_BASE + 3, 0x0B},
  };
  // The whole log is compared, so one extra, missing or swapped access fails the test, even if the
  // registers end up right.
  EXPECT_EQ(machine.log(), expected) << sim::Describe(machine.log());
  EXPECT_EQ(Com(1).lcr(), 0x03) << "COM1 must stay as it was";
  EXPECT_EQ(Com(1).divisor(), 12);
}

// The second run starts from the registers the first one left, so this fails if the read-back
// leaves the UART in a state that the next run can't cope with.
TEST_F(BaudcfgTest, SameCommandTwiceGivesTheSameReport) {
  machine.InstallStandardPorts(1);
  const std::vector<std::string> command = {"COM1", "2400", "7", "2", "e"};

  ASSERT_EQ(Run(command), 0);
  const std::string first = machine.standardOutput();
  // Output adds up over the runs on one machine; without this the second report would be compared
  // together with the first.
  machine.standardOutput().clear();
  ASSERT_EQ(Run(command), 0);

  EXPECT_EQ(first, "\r\nCOM1: 2400, 7, 2, Even\r\n");
  EXPECT_EQ(machine.standardOutput(), first);
}

// Successful command lines: what the UART holds afterwards and the report.
struct SettingCase {
  // Becomes the last part of the test's name, so it must be unique in the list and hold only
  // letters and digits.
  const char* name;
  std::vector<std::string> arguments;
  // The port that must change, as a number from 1; the other three must not.
  int port;
  // Line control value: bits 0-1 are the data bits less 5, 0x04 is the longer stop, 0x08 parity
  // on, 0x10 even. For 7 data bits, 1 stop bit and even parity that is 0x02 + 0x08 + 0x10 = 0x1A.
  uint8_t lcr;
  uint16_t divisor;
  // The complete standard output. It can differ from the arguments: "134.5" is reported as 134,
  // and 2 stop bits at 5 data bits as 1.5, since the UART has one bit for both lengths.
  const char* report;
};

class SettingTest : public BaudcfgTest, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(SettingTest, ProgramsUartAndReportsIt) {
  const SettingCase& c = GetParam();
  machine.InstallStandardPorts(4);
  // A starting state that no case expects at the end, so a register left unwritten shows. Both
  // divisor bytes are nonzero for the same reason: setting 6 without clearing the high byte would
  // leave 0x0106, and setting 2304 (0x0900) without the low byte would leave 0x0901.
  for (int port = 1; port <= 4; ++port) Com(port).SetRegistersDirect(0x1F, 0x0101, 0, 0);

  EXPECT_EQ(Run(c.arguments), 0);

  EXPECT_EQ(machine.standardOutput(), c.report);
  EXPECT_EQ(machine.standardError(), "");
  EXPECT_EQ(Com(c.port).lcr(), c.lcr);
  EXPECT_EQ(Com(c.port).divisor(), c.divisor);
  for (int port = 1; port <= 4; ++port) {
    if (port == c.port) continue;
    EXPECT_EQ(Com(port).lcr(), 0x1F) << "COM" << port;
    // Catches a write that went to the wrong port's base address.
    EXPECT_EQ(Com(port).divisor(), 0x0101) << "COM" << port;
  }
  // Set and show hold interrupts off nowhere longer than a few port accesses.
  EXPECT_LE(sim::LongestInterruptsOff(machine.log()).portAccesses, sim::FEW_PORT_ACCESSES)
      << sim::Describe(machine.log());
}

// The wrapping cases in numbers: 4294976896 - 4294967296 = 9600, so that rate is accepted. Data
// and stop bits are cut to 16 bits after reading: 65541 - 65536 = 5, -65530 + 65536 = 6 and 131074
// - 131072 = 2. The parity cases show that only the first letter counts, in either case.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, SettingTest,
    ::testing::Values(
        SettingCase{"LowerCaseCom",
                    {"com2", "19200", "8", "1", "o"},
                    2,
                    0x0B,
                    6,
                    "\r\nCOM2: 19200, 8, 1, Odd\r\n"},
        SettingCase{"UpperCaseCom",
                    {"COM2", "19200", "8", "1", "o"},
                    2,
                    0x0B,
                    6,
                    "\r\nCOM2: 19200, 8, 1, Odd\r\n"},
        SettingCase{"AnyFirstThreeCharacters",
                    {"xyz2", "19200", "8", "1", "o"},
                    2,
                    0x0B,
                    6,
                    "\r\nCOM2: 19200, 8, 1, Odd\r\n"},
        SettingCase{"OnlyFourthCharacterCounts",
                    {"com10", "9600", "8", "1", "n"},
                    1,
                    0x03,
                    12,
                    "\r\nCOM1: 9600, 8, 1, None\r\n"},
        SettingCase{
            "Com4", {"com4", "1200", "8", "1", "N"}, 4, 0x03, 96, "\r\nCOM4: 1200, 8, 1, None\r\n"},
        SettingCase{"FractionalRate",
                    {"com1", "134.5", "8", "1", "n"},
                    1,
                    0x03,
                    857,
                    "\r\nCOM1: 134, 8, 1, None\r\n"},
        SettingCase{"RateWithUnit",
                    {"com1", "19200baud", "7", "1", "e"},
                    1,
                    0x1A,
                    6,
                    "\r\nCOM1: 19200, 7, 1, Even\r\n"},
        SettingCase{"RateWithBlanksAndSign",
                    {"com1", " \t+115200", "8", "1", "n"},
                    1,
                    0x03,
                    1,
                    "\r\nCOM1: 115200, 8, 1, None\r\n"},
        SettingCase{"RateWrapsAt32Bits",
                    {"com1", "4294976896", "8", "1", "n"},
                    1,
                    0x03,
                    12,
                    "\r\nCOM1: 9600, 8, 1, None\r\n"},
        SettingCase{"NegatedWrappedRate",
                    {"com1", "-4294967246", "8", "1", "n"},
                    1,
                    0x03,
                    2304,
                    "\r\nCOM1: 50, 8, 1, None\r\n"},
        SettingCase{"DataBitsTakeLow16Bits",
                    {"com1", "9600", "65541", "1", "n"},
                    1,
                    0x00,
                    12,
                    "\r\nCOM1: 9600, 5, 1, None\r\n"},
        SettingCase{"NegativeDataBitsWrapTo6",
                    {"com1", "9600", "-65530", "1", "n"},
                    1,
                    0x01,
                    12,
                    "\r\nCOM1: 9600, 6, 1, None\r\n"},
        SettingCase{"StopBitsTakeLow16Bits",
                    {"com1", "9600", "8", "131074", "n"},
                    1,
                    0x07,
                    12,
                    "\r\nCOM1: 9600, 8, 2, None\r\n"},
        SettingCase{"FractionalStopBitsReadAsOne",
                    {"com1", "9600", "8", "1.5", "n"},
                    1,
                    0x03,
                    12,
                    "\r\nCOM1: 9600, 8, 1, None\r\n"},
        SettingCase{"TwoStopBitsAtFiveDataBits",
                    {"com1", "9600", "5", "2", "n"},
                    1,
                    0x04,
                    12,
                    "\r\nCOM1: 9600, 5, 1.5, None\r\n"},
        SettingCase{"TwoStopBitsAtSixDataBits",
                    {"com1", "300", "6", "2", "e"},
                    1,
                    0x1D,
                    384,
                    "\r\nCOM1: 300, 6, 2, Even\r\n"},
        SettingCase{"ParityLowerO",
                    {"com1", "9600", "8", "1", "o"},
                    1,
                    0x0B,
                    12,
                    "\r\nCOM1: 9600, 8, 1, Odd\r\n"},
        SettingCase{"ParityLowerOdd",
                    {"com1", "9600", "8", "1", "odd"},
                    1,
                    0x0B,
                    12,
                    "\r\nCOM1: 9600, 8, 1, Odd\r\n"},
        SettingCase{"ParityUpperO",
                    {"com1", "9600", "8", "1", "O"},
                    1,
                    0x0B,
                    12,
                    "\r\nCOM1: 9600, 8, 1, Odd\r\n"},
        SettingCase{"ParityCapitalOdd",
                    {"com1", "9600", "8", "1", "Odd"},
                    1,
                    0x0B,
                    12,
                    "\r\nCOM1: 9600, 8, 1, Odd\r\n"},
        SettingCase{"ParityEven",
                    {"com1", "9600", "8", "1", "even"},
                    1,
                    0x1B,
                    12,
                    "\r\nCOM1: 9600, 8, 1, Even\r\n"},
        SettingCase{"ParityNone",
                    {"com1", "9600", "8", "1", "None"},
                    1,
                    0x03,
                    12,
                    "\r\nCOM1: 9600, 8, 1, None\r\n"}),
    [](const ::testing::TestParamInfo<SettingCase>& info) { return info.param.name; });

// Rejected command lines: exit code, both streams byte for byte, and the UART
// left exactly as it was.
struct RejectionCase {
  const char* name;
  std::vector<std::string> arguments;
  // Tells which argument failed: 1 port, 2 rate, 3 data bits, 4 stop bits, 5 parity.
  int exitCode;
  // Standard output only, which stays empty except for a refused rate. The message on standard
  // error is the same for every case, so the test holds it itself.
  const char* output;
};

class RejectionTest : public BaudcfgTest, public ::testing::WithParamInterface<RejectionCase> {};

TEST_P(RejectionTest, ReportsAndLeavesUartAlone) {
  const RejectionCase& c = GetParam();
  machine.InstallStandardPorts(2);
  // Setting the registers this way adds no port access to the log; the count of 0 below depends on
  // that.
  Com(1).SetRegistersDirect(0x1F, 0x0101, 0, 0);
  Com(2).SetRegistersDirect(0x1F, 0x0101, 0, 0);

  EXPECT_EQ(Run(c.arguments), c.exitCode);

  EXPECT_EQ(machine.standardOutput(), c.output);
  EXPECT_EQ(machine.standardError(), COMMAND_LINE_ERROR);
  // Equal registers alone would not do: a program that wrote the port and then put the old values
  // back would pass the checks below, but not this one.
  EXPECT_EQ(PortAccesses(), 0) << sim::Describe(machine.log());
  for (int port = 1; port <= 2; ++port) {
    EXPECT_EQ(Com(port).lcr(), 0x1F);
    EXPECT_EQ(Com(port).divisor(), 0x0101);
  }
}

// Some values would pass if cut too short. 75136 is 65536 + 9600, so the rate must be compared in
// all 32 bits; 261 is 256 + 5 and 257 is 256 + 1, so data and stop bits must not shrink to 8 bits.
// "baud" and the empty data bits read as 0 and fail as that number. The cases with several bad
// arguments fix the order of the checks: port, rate, data bits, stop bits, parity.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, RejectionTest,
    ::testing::Values(
        RejectionCase{"PortZero", {"com0", "9600", "8", "1", "n"}, 1, ""},
        RejectionCase{"PortAboveSerialPortCount", {"com3", "9600", "8", "1", "n"}, 1, ""},
        RejectionCase{"PortLetter", {"comx", "9600", "8", "1", "n"}, 1, ""},
        RejectionCase{"ThreeCharacterPort", {"COM", "9600", "8", "1", "n"}, 1, ""},
        RejectionCase{"TwoCharacterPort", {"CO", "9600", "8", "1", "n"}, 1, ""},
        RejectionCase{"EmptyPort", {"", "9600", "8", "1", "n"}, 1, ""},
        RejectionCase{"RateNotInTable", {"com2", "14400", "8", "1", "n"}, 2, RATE_ERROR},
        RejectionCase{"RateZero", {"com2", "baud", "8", "1", "n"}, 2, RATE_ERROR},
        RejectionCase{"NegativeRate", {"com2", "-9600", "8", "1", "n"}, 2, RATE_ERROR},
        RejectionCase{
            "RateMatchesOnlyInLow16Bits", {"com2", "75136", "8", "1", "n"}, 2, RATE_ERROR},
        RejectionCase{"FourDataBits", {"com2", "9600", "4", "1", "n"}, 3, ""},
        RejectionCase{"NineDataBits", {"com2", "9600", "9", "1", "n"}, 3, ""},
        RejectionCase{"DataBitsKeep16Bits", {"com2", "9600", "261", "1", "n"}, 3, ""},
        RejectionCase{"EmptyDataBits", {"com2", "9600", "", "1", "n"}, 3, ""},
        RejectionCase{"ZeroStopBits", {"com2", "9600", "8", "0", "n"}, 4, ""},
        RejectionCase{"ThreeStopBits", {"com2", "9600", "8", "3", "n"}, 4, ""},
        RejectionCase{"StopBitsKeep16Bits", {"com2", "9600", "8", "257", "n"}, 4, ""},
        RejectionCase{"MarkParity", {"com2", "9600", "8", "1", "m"}, 5, ""},
        RejectionCase{"SpaceParity", {"com2", "9600", "8", "1", "s"}, 5, ""},
        RejectionCase{"EmptyParity", {"com2", "9600", "8", "1", ""}, 5, ""},
        RejectionCase{"BlankBeforeParity", {"com2", "9600", "8", "1", " o"}, 5, ""},
        // The first failing check decides.
        RejectionCase{"BadPortBeforeBadRate", {"com3", "14400", "8", "1", "n"}, 1, ""},
        RejectionCase{"BadRateBeforeBadDataBits", {"com2", "14400", "9", "1", "n"}, 2, RATE_ERROR},
        RejectionCase{"BadDataBitsBeforeBadStopBits", {"com2", "9600", "9", "3", "n"}, 3, ""},
        RejectionCase{"BadStopBitsBeforeBadParity", {"com2", "9600", "8", "3", "m"}, 4, ""},
        RejectionCase{"AllBad", {"COM", "1", "2", "3", "x"}, 1, ""}),
    [](const ::testing::TestParamInfo<RejectionCase>& info) { return info.param.name; });

TEST_F(BaudcfgTest, PortWithoutBiosTableEntryIsRejected) {
  machine.InstallStandardPorts(2);
  // The count still says 2 ports, so COM2 passes that check and only its base address of 0 can
  // give it away.
  machine.SetComBase(2, 0);

  EXPECT_EQ(Run({"com2", "9600", "8", "1", "n"}), 1);

  EXPECT_EQ(machine.standardError(), COMMAND_LINE_ERROR);
  EXPECT_EQ(PortAccesses(), 0) << sim::Describe(machine.log());
}

// The equipment word can count up to 7 serial ports; the word after COM4's
// in the BIOS data area is LPT1's base, not a fifth COM port.
TEST_F(BaudcfgTest, PortAboveFourIsRejectedWhateverTheEquipmentWordCounts) {
  machine.InstallStandardPorts(4);
  machine.SetSerialPortCount(7);
  // The table holds one word per port from offset 0, so a fifth entry would lie at 0x08. With
  // 0x3F8 planted there, low byte first, a lookup that trusted the count of 7 would find a working
  // UART and program COM1 by mistake.
  machine.SetBiosByte(0x08, static_cast<uint8_t>(COM1_BASE));
  machine.SetBiosByte(0x09, static_cast<uint8_t>(COM1_BASE >> 8));

  EXPECT_EQ(Run({"com5", "9600", "8", "1", "n"}), 1);

  EXPECT_EQ(PortAccesses(), 0) << sim::Describe(machine.log());
}

// Puts COM3 at an address other than its usual 0x3E8, so a base address built into the program
// would miss the UART.
TEST_F(BaudcfgTest, UsesBaseAddressFromBiosTable) {
  machine.AddUart(0x280, 5);
  machine.SetComBase(3, 0x280);
  // Needed as well as the base: a port number above the count is refused before its address
  // matters.
  machine.SetSerialPortCount(3);

  EXPECT_EQ(Run({"com3", "38400", "8", "1", "n"}), 0);

  // Com(3) would look at 0x3E8, where this machine has nothing, so the UART is fetched by its
  // address. The divisor is 115200 / 38400 = 3.
  EXPECT_EQ(machine.UartAt(0x280)->divisor(), 3);
  EXPECT_EQ(machine.standardOutput(), "\r\nCOM3: 38400, 8, 1, None\r\n");
}

class ArgumentCountTest : public BaudcfgTest,
                          public ::testing::WithParamInterface<std::vector<std::string>> {};

// A wrong number of arguments is no command-line error: it has its own exit code, 6, and the help
// goes to standard output while standard error stays empty.
TEST_P(ArgumentCountTest, OtherThanFiveArgumentsGiveUsage) {
  machine.InstallStandardPorts(2);

  EXPECT_EQ(Run(GetParam()), 6);

  EXPECT_EQ(machine.standardOutput(),
            "usage : BAUDCFG COM-Port Baudrate Databits Stopbits Parity\r\n"
            "e.g.  : BAUDCFG com2 19200 8 1 o");
  EXPECT_EQ(machine.standardError(), "");
  // Stricter than counting port accesses: the BIOS data area must not be read either, so the count
  // is checked before the port is looked up.
  EXPECT_TRUE(machine.log().empty()) << sim::Describe(machine.log());
}

// None at all, then one too few and one too many. The last two begin with valid arguments, so only
// their number can be the reason for the refusal.
INSTANTIATE_TEST_SUITE_P(CommandLines, ArgumentCountTest,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"com2", "19200", "8", "1"},
                                           std::vector<std::string>{"com2", "19200", "8", "1", "o",
                                                                    "x"}));

}  // namespace
