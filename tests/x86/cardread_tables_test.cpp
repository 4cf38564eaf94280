// CARDREAD.EXE as built on the emulated PC, the longer tables: each
// terminal fault of the host tests' table, another driver's handler in
// front of ours on the shared line, and the no-reply wait on channel 0 in
// each mode.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/host/cardread/card_replies.h"
#include "tests/host/cardread/sample_terminal.h"
#include "tests/x86/exe_run.h"
#include "tests/x86/sample_card.h"
#include "tools/kvkterm/line/sim_link.h"

namespace x86 {
namespace {

// The host tests' terminal faults (terminal_faults.h) but the read without
// one, which has a test of its own.
std::vector<FaultCase> Faults() {
  std::vector<FaultCase> faults;
  for (const FaultCase& c : FAULTS) {
    if (std::string(c.name) != "None") faults.push_back(c);
  }
  return faults;
}

class CardreadExeFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CardreadExeFaults, EndsAsTheTerminalMakesIt) {
  const FaultCase& c = GetParam();
  ExeRun run;
  run.machine.InstallStandardPorts(2);
  run.machine.InstallTimer();
  kvkterm::TerminalConfig config = SampleCard();
  c.set(config.faults);
  kvkterm::Terminal terminal(std::move(config));
  kvkterm::SimLink link(run.machine, *run.machine.UartAt(0x2F8), terminal);
  Program program{ShippedFile("CARDREAD.EXE"), " KVK-READER-1 2", {}, "C:\\CARDREAD.EXE"};
  ASSERT_TRUE(run.Load(program)) << run.dos.loadError;

  ASSERT_EQ(run.Run(), RealModePc::Outcome::Ended) << run.pc.fault();

  EXPECT_EQ(run.dos.exitCode, c.exitCode);
  std::vector<Bytes> sent;
  for (const auto& received : terminal.received()) sent.push_back(received.block.bytes);
  std::vector<Bytes> expected;
  for (Frame f : c.frames) expected.push_back(*FRAMES[f]);
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(run.dos.files.count("KVK.TXD"), c.fileWritten ? 1u : 0u);
  if (c.exitCode == 1) {
    EXPECT_EQ(run.dos.files["KVK.TXD"], ExpectedFile());
  }
  EXPECT_EQ(run.ChangesToThePc(), "");
  EXPECT_EQ(run.dos.standardOutput + run.dos.standardError, "");
  EXPECT_TRUE(run.dos.problems.empty());
}

INSTANTIATE_TEST_SUITE_P(Terminal, CardreadExeFaults, ::testing::ValuesIn(Faults()),
                         [](const auto& info) { return std::string(info.param.name); });

// Another driver's handler in front of ours on COM2's IRQ3, for a UART of
// its own (COM4's, idle): real code at 0300:0000, which the entry calls
// after serving our UART, with our level still in service.
struct ChainedHandler {
  const char* name;
  std::vector<uint8_t> code;
  bool biosMasksInService;  // an AT BIOS's default behind it
  bool biosEndsInterrupt;   // false: DOSBox's bare IRET
  bool fifoLeftOn = false;  // COM2's 16550 FIFO on, trigger level 1
};

const ChainedHandler CHAINED[] = {
    // Ends the interrupt and returns.
    {"EndsIt",
     {0x50, 0x52, 0xBA, 0xEA, 0x02, 0xEC, 0xB0, 0x20, 0xE6, 0x20, 0x5A, 0x58, 0xCF},
     false,
     true},
    // Enables interrupts first and returns with them on (RETF 2).
    {"ReturnsWithInterruptsOn",
     {0xFB, 0x50, 0x52, 0xBA, 0xEA, 0x02, 0xEC, 0xB0, 0x20, 0xE6, 0x20, 0x5A, 0x58, 0xCA, 0x02,
      0x00},
     false,
     true},
    // Finds nothing at its UART and goes on to the BIOS's default: an AT's,
    // which masks every level in service before it ends the interrupt.
    {"OnToAnAtDefault",
     {0x50, 0x52, 0xBA, 0xEA, 0x02, 0xEC, 0x5A, 0x58, 0xEA, 0x2C, 0xE0, 0x00, 0xF0},
     true,
     true},
    // The same to DOSBox's default, a bare IRET: nobody ends the interrupt.
    {"OnToABareIret",
     {0x50, 0x52, 0xBA, 0xEA, 0x02, 0xEC, 0x5A, 0x58, 0xEA, 0x2C, 0xE0, 0x00, 0xF0},
     false,
     false},
    // Behind a FIFO that an earlier program left on, takes 3 ms (30000
    // loops) while bytes come every 1 ms: they wait in the FIFO, and the
    // entry makes a new edge for them after the handler.
    {"TakesLongBehindAFifo",
     {0x50, 0x51, 0xB9, 0x30, 0x75, 0xE2, 0xFE, 0x59, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF},
     false,
     true,
     true},
    // Takes long (5000 loops, about 1 ms) before it ends the interrupt.
    {"TakesLong",
     {0x50, 0x51, 0xB9, 0x88, 0x13, 0xE2, 0xFE, 0x59, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF},
     false,
     true},
};

class CardreadExeSharedLine : public ::testing::TestWithParam<ChainedHandler> {};

TEST_P(CardreadExeSharedLine, ReadsAndEndsEachInterruptOnce) {
  const ChainedHandler& c = GetParam();
  ExeRun run;
  run.machine.InstallStandardPorts(4);  // COM4 on IRQ3 beside COM2
  run.machine.InstallTimer();
  run.machine.biosHandlerMasksInService = c.biosMasksInService;
  run.machine.biosHandlerEndsInterrupt = c.biosEndsInterrupt;
  run.machine.pic().SetImrDirect(0xB0);  // the other driver has unmasked IRQ3
  kvkterm::Terminal terminal(SampleCard());
  kvkterm::SimLink link(run.machine, *run.machine.UartAt(0x2F8), terminal);
  if (c.fifoLeftOn) run.machine.UartAt(0x2F8)->SetFcrDirect(0x07);
  Program program{ShippedFile("CARDREAD.EXE"), " KVK-READER-1 2", {}, "C:\\CARDREAD.EXE"};
  ASSERT_TRUE(run.Load(program)) << run.dos.loadError;
  constexpr uint16_t DRIVER = 0x0300;
  for (size_t i = 0; i < c.code.size(); ++i)
    run.pc.SetByte(DRIVER, static_cast<uint16_t>(i), c.code[i]);
  run.pc.SetVector(0x0B, FarPointer{0x0000, DRIVER});
  run.before = run.State();

  ASSERT_EQ(run.Run(), RealModePc::Outcome::Ended) << run.pc.fault();

  EXPECT_EQ(run.dos.exitCode, 1);
  EXPECT_EQ(run.dos.files["KVK.TXD"], ExpectedFile());
  EXPECT_EQ(run.ChangesToThePc(), "");
  EXPECT_TRUE(run.dos.problems.empty());
  // One end of interrupt per interrupt, never one with nothing in service.
  const std::vector<int>& ended = run.machine.pic().ended();
  EXPECT_EQ(std::count(ended.begin(), ended.end(), -1), 0);
  EXPECT_EQ(static_cast<int>(ended.size()), run.pc.hardwareInterrupts());
}

INSTANTIATE_TEST_SUITE_P(ChainedHandlers, CardreadExeSharedLine, ::testing::ValuesIn(CHAINED),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace x86

namespace x86 {
namespace {

// The wait for a reply on the shipped clock code: a terminal silent from
// REQUEST ICC on gets SELECT 1.5 s after the end of REQUEST ICC, on channel
// 0 as the BIOS sets it and as faster programs leave it.
struct TimerCase {
  const char* name;
  uint8_t mode;
  uint32_t reload;
  // A neighbour's IRQ5 handler latches channel 0 right after each read-back
  // command, where interrupts are on.
  bool latchingNeighbour = false;
};

class CardreadExeWait : public ::testing::TestWithParam<TimerCase> {};

TEST_P(CardreadExeWait, WaitsOneAndAHalfSecondsForAReply) {
  const TimerCase& c = GetParam();
  ExeRun run;
  run.machine.InstallStandardPorts(2);
  run.machine.InstallTimer(c.mode, c.reload);
  if (c.latchingNeighbour) {
    run.machine.pic().SetImrDirect(0x98);  // IRQ5 in use
    run.dos.NeighbourLatchesChannel0();
  }
  kvkterm::TerminalConfig config = SampleCard();
  config.faults.silentFromStep = 2;
  kvkterm::Terminal terminal(std::move(config));
  sim::Uart8250& uart = *run.machine.UartAt(0x2F8);
  kvkterm::SimLink link(run.machine, uart, terminal);
  Program program{ShippedFile("CARDREAD.EXE"), " KVK-READER-1 2", {}, "C:\\CARDREAD.EXE"};
  ASSERT_TRUE(run.Load(program)) << run.dos.loadError;

  ASSERT_EQ(run.Run(), RealModePc::Outcome::Ended) << run.pc.fault();

  EXPECT_EQ(run.dos.exitCode, 0);
  ASSERT_EQ(terminal.received().size(), 3u);
  // From REQUEST ICC's last stop bit to SELECT's first: the wait, less the
  // last byte's time on the line after Send, plus SELECT's first byte.
  const sim::Nanos gap = terminal.received()[2].firstByteAt - terminal.received()[1].lastByteAt;
  EXPECT_GE(gap, 1500 * sim::MILLISECOND - 2 * uart.CharacterTime()) << gap / sim::MICROSECOND;
  EXPECT_LE(gap, 1560 * sim::MILLISECOND) << gap / sim::MICROSECOND;
  EXPECT_EQ(run.ChangesToThePc(), "");
}

INSTANTIATE_TEST_SUITE_P(Channel0, CardreadExeWait,
                         ::testing::Values(TimerCase{"Mode3Bios", 3, 65536},
                                           TimerCase{"Mode2Bios", 2, 65536},
                                           TimerCase{"Mode3Fast", 3, 1193},
                                           TimerCase{"Mode2Fast", 2, 1193},
                                           TimerCase{"Mode3Odd", 3, 59659},
                                           TimerCase{"NeighbourLatchesChannel0", 3, 65536, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace x86
