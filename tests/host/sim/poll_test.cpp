// A poll of a port in one call takes the same accesses at the same times as
// a loop of single reads, however events and interrupts fall during it: the
// reads it takes in one step are only those that nothing could change.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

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

// Polls `port` from now on, by one loop of PortRead or by PollPort; the log
// holds the poll's accesses only.
Outcome PollFromHere(sim::Machine& machine, uint16_t port, uint8_t bits, uint16_t budget,
                     bool inOneCall) {
  machine.ClearLog();
  if (inOneCall) {
    budget = machine.PollPort(port, bits, budget);
  } else {
    while (!(machine.PortRead(port) & bits)) {
      if (--budget == 0) break;
    }
  }
  return {sim::Describe(machine.log()), machine.now(), budget, 0};
}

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
  Outcome outcome = PollFromHere(machine, LSR_PORT, c.bits, c.budget, inOneCall);
  outcome.otherBytes = driver ? driver->bytes() : 0;
  return outcome;
}

void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }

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

// The registers whose read changes the UART, polled while the change is
// due (8250/16550 data sheets): a read of LSR clears OE, one of IIR that
// shows THRE clears that interrupt, one of RBR (DLAB clear) takes the
// oldest byte of the FIFO. The divisor latch at RBR's address while DLAB
// is set reads the same each time: a poll of it may take its reads at once.
struct ReadCase {
  const char* name;
  uint16_t offset;
  uint8_t bits;
  void (*setUp)(sim::Machine& machine, sim::Uart8250& uart);
  int shownOnce;  // what single reads show once, as the read that changes it; -1: none
};

void OverrunDuringThePoll(sim::Machine& machine, sim::Uart8250& uart) {
  uart.SetTransmitterStuck(true);  // LSR never shows THRE
  machine.PortWrite(COM2 + Uart::THR, 0x41);
  // Without FIFO the second byte overruns the first, 300 us into the poll.
  uart.ReceiveAt(0x01, machine.now() + 300 * MICROSECOND);
  uart.ReceiveAt(0x02, machine.now() + 300 * MICROSECOND + 100);
}

void ThreComesBackInAnEvent(sim::Machine& machine, sim::Uart8250& uart) {
  machine.PortWrite(COM2 + Uart::THR, 0x41);  // shifting
  machine.PortWrite(COM2 + Uart::THR, 0x42);  // held: THRE comes when 0x41 is out
  machine.PortWrite(COM2 + Uart::IER, Uart::IER_RDA | 0x02);
  uart.ReceiveAt(0x43, machine.now() + 2500 * MICROSECOND);  // ends the poll: IIR 04h
}

void BytesInTheFifo(sim::Machine& machine, sim::Uart8250& uart) {
  uart.SetFcrDirect(0x01);
  for (uint8_t byte : {0x11, 0x22, 0x33, 0x44, 0x55}) uart.ReceiveAt(byte, machine.now());
  uart.ReceiveAt(0x80, machine.now() + 600 * MICROSECOND);
  machine.Advance(MICROSECOND);
}

void DivisorLatch(sim::Machine& machine, sim::Uart8250&) {
  machine.PortWrite(COM2 + Uart::LCR, Uart::LCR_DLAB | 0x03);
}

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadThatChangesTheUart : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadThatChangesTheUart, IsTakenAsSingleReadsWouldBe) {
  const ReadCase& c = GetParam();
  Outcome outcomes[2];
  for (bool inOneCall : {false, true}) {
    sim::Machine machine;
    machine.InstallStandardPorts(2);
    c.setUp(machine, *machine.UartAt(COM2));
    outcomes[inOneCall] =
        PollFromHere(machine, static_cast<uint16_t>(COM2 + c.offset), c.bits, 3000, inOneCall);
  }
  const Outcome& loop = outcomes[0];
  const Outcome& call = outcomes[1];
  EXPECT_EQ(call.left, loop.left);
  EXPECT_EQ(call.now, loop.now);
  EXPECT_TRUE(call.log == loop.log) << "the logs differ";
  if (c.shownOnce >= 0) {
    char read[32];
    std::snprintf(read, sizeof read, "in  %03X -> %02X\n", COM2 + c.offset, c.shownOnce);
    size_t times = 0;
    for (size_t at = loop.log.find(read); at != std::string::npos; at = loop.log.find(read, at + 1))
      ++times;
    EXPECT_EQ(times, 1u) << "the change falls in the poll: " << read;
  }
}

const ReadCase READS[] = {
    {"LsrWithAnOverrunArrivingDuringThePoll", Uart::LSR, THRE, OverrunDuringThePoll,
     Uart::LSR_DR | Uart::LSR_OE},
    {"IirWhileThreComesBackInAnEvent", Uart::IIR, Uart::IIR_RDA, ThreComesBackInAnEvent,
     Uart::IIR_THRE},
    {"RbrWithBytesInTheFifo", Uart::RBR, 0x80, BytesInTheFifo, 0x33},
    {"DivisorLatchBehindDlab", Uart::DLL, 0x80, DivisorLatch, -1},
};

INSTANTIATE_TEST_SUITE_P(Registers, ReadThatChangesTheUart, ::testing::ValuesIn(READS),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
