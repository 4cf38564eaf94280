// How long CARDREAD keeps interrupts disabled, in port accesses: a whole
// read, a frame on its own and a frame against a dead transmitter. Another
// device's UART without FIFO holds one byte for one character time; every
// stretch must stay far below that (FEW_PORT_ACCESSES).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cardread/line_state.h"
#include "cardread/serial.h"
#include "platform/sim/machine.h"
#include "sample_terminal.h"
#include "tools/kvkterm/line/sim_link.h"

namespace {

// SELECT FILE of the KVK application: the longest of the six frames.
const std::vector<uint8_t> SELECT_FILE = {0x02, 0x40, 0x0B, 0x00, 0xA4, 0x04, 0x00, 0x06,
                                          0xD2, 0x76, 0x00, 0x00, 0x01, 0x01, 0x4B};

struct StretchCase {
  const char* name;
  std::function<void(sim::Machine&, sim::Uart8250&)> run;
};

void WholeRead(sim::Machine& machine, sim::Uart8250& uart) {
  kvkterm::Terminal terminal(SampleCard());
  kvkterm::SimLink link(machine, uart, terminal);
  machine.ClearLog();
  EXPECT_EQ(RunCardread(2), 1);
  EXPECT_EQ(terminal.received().size(), 6u);
}

void SendSelectFile(sim::Machine& machine, sim::Uart8250& uart) {
  Serial serial(2);
  machine.ClearLog();
  serial.Send(SELECT_FILE.data(), static_cast<int32_t>(SELECT_FILE.size()));
  machine.Advance(20 * sim::MILLISECOND);
  EXPECT_EQ(uart.transmitted(), SELECT_FILE);
}

void SendToADeadTransmitter(sim::Machine& machine, sim::Uart8250& uart) {
  Serial serial(2);
  uart.SetTransmitterStuck(true);
  uart.Write(0, 0x55);  // the holding register stays full from now on
  machine.ClearLog();
  serial.Send(SELECT_FILE.data(), static_cast<int32_t>(SELECT_FILE.size()));
  EXPECT_EQ(machine.standardOutput(), "TimeOut XMTRSR\r\n") << "the budget ran out";
}

class InterruptsOff : public ::testing::TestWithParam<StretchCase> {};

TEST_P(InterruptsOff, OnlyForAFewPortAccesses) {
  sim::Machine machine;
  line = LineState{};
  machine.InstallStandardPorts(2);
  GetParam().run(machine, *machine.UartAt(0x2F8));
  const std::vector<sim::AccessRecord>& log = machine.log();
  const sim::InterruptsOffStretch longest = sim::LongestInterruptsOff(log);
  std::string stretch;
  for (size_t i = longest.first; i <= longest.last && i < log.size() && i < longest.first + 40;
       ++i) {
    stretch += sim::Describe(log[i]) + "\n";
  }
  EXPECT_LE(longest.portAccesses, sim::FEW_PORT_ACCESSES)
      << "from record " << longest.first << ":\n"
      << stretch;
  EXPECT_TRUE(machine.interruptFlag());
}

INSTANTIATE_TEST_SUITE_P(Runs, InterruptsOff,
                         ::testing::Values(StretchCase{"WholeRead", WholeRead},
                                           StretchCase{"SendSelectFile", SendSelectFile},
                                           StretchCase{"SendToADeadTransmitter",
                                                       SendToADeadTransmitter}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
