// A poll of a port in one call takes the same accesses at the same times as
// a loop of single reads, however events and interrupts fall during it: the
// reads it takes in one step are only those that nothing could change.
#include <gtest/gtest.h>

#include <memory>

#include "platform/interrupts.h"
#include "platform/pic.h"
#include "platform/sim/machine.h"
#include "platform/sim/resident_driver.h"
#include "platform/uart.h"

namespace {

using sim::MICROSECOND;
using sim::Nanos;

constexpr uint16_t COM2 = 0x2F8;
constexpr uint16_t LSR_PORT = COM2 + Uart::LSR;
constexpr Nanos NONE = ~Nanos{0};

struct PollCase {
  const char* name;
  uint8_t bits;
  uint16_t budget;
  bool stuck;          // the transmitter never empties
  bool overrun;        // LSR shows OE at the first read
  Nanos byteAt;        // a byte for COM2 this long after the start, or NONE
  bool busy;           // another driver's bytes on COM1 and a 1 kHz timer
  bool interruptsOff;  // the poll runs after a cli
};

struct Outcome {
  std::string log;
  Nanos now;
  uint16_t left;
  int otherBytes;
};

// The same PC and the same poll, by one loop of PortRead or by PollPort.
Outcome Poll(const PollCase& c, bool inOneCall) {
  sim::Machine machine;
  machine.InstallStandardPorts(2);
  sim::Uart8250& uart = *machine.UartAt(COM2);
  std::unique_ptr<sim::ResidentDriver> driver;
  if (c.busy) {
    machine.InstallTimer(2, 1193);
    sim::Uart8250& com1 = *machine.UartAt(0x3F8);
    driver = std::make_unique<sim::ResidentDriver>(machine, com1, FarPointer{0x0100, 0x0900});
    driver->Install();
    for (int i = 0; i < 200; ++i) com1.ReceiveAt(0x5A, machine.now() + i * (333 * MICROSECOND) + 7);
  }
  if (c.overrun) {
    uart.ReceiveAt(0x01, machine.now());
    uart.ReceiveAt(0x02, machine.now());
    machine.Advance(MICROSECOND);
  }
  uart.SetTransmitterStuck(c.stuck);
  machine.PortWrite(COM2 + Uart::THR, 0x41);
  machine.PortWrite(COM2 + Uart::THR, 0x42);
  if (c.byteAt != NONE) uart.ReceiveAt(0x43, machine.now() + c.byteAt);
  if (c.interruptsOff) machine.Cli();
  machine.ClearLog();

  uint16_t budget = c.budget;
  if (inOneCall) {
    budget = machine.PollPort(LSR_PORT, c.bits, budget);
  } else {
    while (!(machine.PortRead(LSR_PORT) & c.bits)) {
      if (--budget == 0) break;
    }
  }
  return {sim::Describe(machine.log()), machine.now(), budget, driver ? driver->bytes() : 0};
}

class PollInOneCall : public ::testing::TestWithParam<PollCase> {};

TEST_P(PollInOneCall, TakesTheAccessesOfALoopOfReads) {
  const Outcome loop = Poll(GetParam(), false);
  const Outcome call = Poll(GetParam(), true);
  EXPECT_EQ(call.left, loop.left);
  EXPECT_EQ(call.now, loop.now);
  EXPECT_EQ(call.otherBytes, loop.otherBytes);
  EXPECT_TRUE(call.log == loop.log) << "the logs differ";
}

constexpr uint8_t THRE = Uart::LSR_THRE | Uart::LSR_TEMT;
constexpr uint8_t DR = Uart::LSR_DR;

const PollCase CASES[] = {
    {"TransmitterEmpties", THRE, 65535, false, false, NONE, false, false},
    {"StuckTransmitterUsesTheBudget", THRE, 65535, true, false, NONE, false, false},
    {"BudgetOfOne", THRE, 1, true, false, NONE, false, false},
    {"BudgetOfTwo", THRE, 2, true, false, NONE, false, false},
    {"ByteOnAMicrosecond", DR, 65535, true, false, 500 * MICROSECOND, false, false},
    {"ByteJustAfterAMicrosecond", DR, 65535, true, false, 500 * MICROSECOND + 1, false, false},
    {"ByteJustBeforeAMicrosecond", DR, 65535, true, false, 500 * MICROSECOND - 1, false, false},
    {"ByteAfterTheBudget", DR, 400, true, false, 400 * MICROSECOND, false, false},
    {"OverrunClearedByTheFirstRead", THRE, 3000, true, true, NONE, false, false},
    {"BusyLineAndTimer", THRE, 65535, false, false, NONE, true, false},
    {"BusyLineAndTimerStuck", THRE, 30000, true, false, NONE, true, false},
    {"InterruptsOff", THRE, 30000, true, false, 700 * MICROSECOND, true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, PollInOneCall, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<PollCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
