// The simulated PC behaves like the hardware where the driver depends on it:
// the paths a received byte takes to the processor, and transmit timing.
#include "platform/sim/machine.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/interrupts.h"
#include "platform/io.h"
#include "platform/pic.h"
#include "platform/sim/resident_driver.h"
#include "platform/uart.h"

namespace {

using namespace Uart;

int taken = 0;

// A PC with COM2 and a handler on IRQ3 that takes the byte and acknowledges.
struct Pc {
  Pc() {
    taken = 0;
    machine.InstallStandardPorts(2);
    uart = machine.UartAt(0x2F8);
    const FarPointer entry{0x0010, 0x2000};
    machine.RegisterEntry(entry, [] {
      ++taken;
      ReadPort(0x2F8 + RBR);
      WritePort(Pic::COMMAND, Pic::EOI);
    });
    machine.SetVectorDirect(Pic::IRQ3_VECTOR, entry);
  }

  // Sets the three gates and the flag, then lets a byte arrive.
  int InterruptsFor(bool ierRda, bool out2, bool unmasked, bool flag) {
    uart->SetRegistersDirect(0x1B, 12, ierRda ? IER_RDA : 0, out2 ? MCR_OUT2 : 0);
    machine.pic().SetImrDirect(unmasked ? 0xB0 : 0xB8);
    if (!flag) machine.Cli();
    uart->ReceiveAt(0x41, machine.now());
    machine.Advance(sim::MILLISECOND);
    return taken;
  }

  sim::Machine machine;
  sim::Uart8250* uart;
};

class SimulatedPc : public ::testing::Test {
 protected:
  int InterruptsFor(bool ierRda, bool out2, bool unmasked, bool flag) {
    return pc_.InterruptsFor(ierRda, out2, unmasked, flag);
  }
  Pc pc_;
  sim::Machine& machine_ = pc_.machine;
  sim::Uart8250* uart_ = pc_.uart;
};

TEST(SimulatedPcGates, ReceivedByteInterruptsOnlyThroughAllGates) {
  struct {
    bool ierRda, out2, unmasked, flag;
    int taken;
  } cases[] = {{true, true, true, true, 1},
               {false, true, true, true, 0},
               {true, false, true, true, 0},
               {true, true, false, true, 0},
               {true, true, true, false, 0}};
  for (const auto& c : cases) {
    Pc pc;
    EXPECT_EQ(pc.InterruptsFor(c.ierRda, c.out2, c.unmasked, c.flag), c.taken)
        << c.ierRda << c.out2 << c.unmasked << c.flag;
  }
}

TEST_F(SimulatedPc, MaskedRequestIsTakenOnceTheFlagIsSetAgain) {
  EXPECT_EQ(InterruptsFor(true, true, true, false), 0);
  machine_.Sti();
  EXPECT_EQ(taken, 1);
  EXPECT_FALSE(machine_.pic().isr());
}

TEST_F(SimulatedPc, NoSecondInterruptBeforeTheEndOfInterrupt) {
  const FarPointer lazy{0x0020, 0x2000};
  machine_.RegisterEntry(lazy, [] {
    ++taken;
    ReadPort(0x2F8 + RBR);  // and no EOI
  });
  machine_.SetVectorDirect(Pic::IRQ3_VECTOR, lazy);
  InterruptsFor(true, true, true, true);
  uart_->ReceiveAt(0x42, machine_.now());
  machine_.Advance(sim::MILLISECOND);
  EXPECT_EQ(taken, 1);
  WritePort(Pic::COMMAND, Pic::EOI);
  uart_->ReceiveAt(0x43, machine_.now());
  machine_.Advance(sim::MILLISECOND);
  EXPECT_EQ(taken, 2);
}

TEST_F(SimulatedPc, IdentificationAndStatusFollowTheReceiver) {
  uart_->SetRegistersDirect(0x1B, 12, IER_RDA, 0);
  EXPECT_EQ(ReadPort(0x2F8 + IIR), IIR_NO_PENDING);
  uart_->ReceiveAt(0x55, machine_.now());
  uart_->ReceiveAt(0x66, machine_.now() + 10);
  machine_.Advance(sim::MICROSECOND);
  EXPECT_EQ(ReadPort(0x2F8 + IIR), IIR_RDA);
  EXPECT_EQ(ReadPort(0x2F8 + LSR) & (LSR_DR | LSR_OE), LSR_DR | LSR_OE) << "second byte overran";
  EXPECT_EQ(ReadPort(0x2F8 + RBR), 0x66);
  EXPECT_EQ(ReadPort(0x2F8 + IIR), IIR_NO_PENDING);
  EXPECT_EQ(uart_->overruns(), 1);
}

TEST_F(SimulatedPc, TransmitterEmptiesOneCharacterTimeAfterTheLastByte) {
  uart_->SetRegistersDirect(0x1B, 12, 0, 0);  // 9600 8E1: 11 bits
  EXPECT_EQ(uart_->CharacterTime(), 1145833u);
  WritePort(0x2F8 + THR, 0x01);
  EXPECT_EQ(ReadPort(0x2F8 + LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE) << "shifting, holding empty";
  WritePort(0x2F8 + THR, 0x02);
  EXPECT_EQ(ReadPort(0x2F8 + LSR) & (LSR_THRE | LSR_TEMT), 0) << "both busy";
  machine_.Advance(2 * uart_->CharacterTime());
  EXPECT_EQ(ReadPort(0x2F8 + LSR) & (LSR_THRE | LSR_TEMT), LSR_THRE | LSR_TEMT);
  EXPECT_EQ(uart_->transmitted(), (std::vector<uint8_t>{0x01, 0x02}));
  uart_->SetRegistersDirect(0x04, 96, 0, 0);  // 1200 baud 5N2: 8 bits
  EXPECT_EQ(uart_->CharacterTime(), 6666666u);
}

// IF in the log: cli and sti, and the processor's own clear at an interrupt
// and set at its IRET; the longest stretch counts the port accesses between.
TEST_F(SimulatedPc, InterruptFlagChangesAreLoggedAndTheLongestStretchMeasured) {
  uart_->SetRegistersDirect(0x1B, 12, IER_RDA, MCR_OUT2);
  machine_.pic().SetImrDirect(0xB0);
  machine_.ClearLog();
  DisableInterrupts();
  for (int i = 0; i < 3; ++i) ReadPort(0x2F8 + LSR);
  uart_->ReceiveAt(0x41, machine_.now());
  machine_.Advance(sim::MILLISECOND);
  EXPECT_EQ(taken, 0) << "held while IF is clear";
  EnableInterrupts();
  EXPECT_EQ(taken, 1);
  WritePort(0x2F8 + SCR, 0);
  const std::vector<sim::AccessRecord> expected = {
      {sim::Access::InterruptsOff, 0, 0},        {sim::Access::PortRead, 0x2FD, 0x60},
      {sim::Access::PortRead, 0x2FD, 0x60},      {sim::Access::PortRead, 0x2FD, 0x60},
      {sim::Access::InterruptsOn, 0, 0},         {sim::Access::InterruptTaken, 0x0B, 0},
      {sim::Access::PortRead, 0x2F8, 0x41},      {sim::Access::PortWrite, 0x20, 0x20},
      {sim::Access::InterruptReturned, 0x0B, 0}, {sim::Access::PortWrite, 0x2FF, 0x00}};
  EXPECT_EQ(sim::Describe(machine_.log()), sim::Describe(expected));
  const sim::InterruptsOffStretch longest = sim::LongestInterruptsOff(machine_.log());
  EXPECT_EQ(longest.portAccesses, 3u);
  EXPECT_EQ(longest.first, 0u);
  EXPECT_EQ(longest.last, 4u);
  EXPECT_EQ(sim::LongestInterruptsOff(machine_.log(), sim::Stretches::OpenedByCli).portAccesses,
            3u);
  const std::vector<sim::AccessRecord> handlerOnly(machine_.log().begin() + 5,
                                                   machine_.log().end());
  EXPECT_EQ(sim::LongestInterruptsOff(handlerOnly).portAccesses, 2u) << "the handler's";
  EXPECT_EQ(sim::LongestInterruptsOff(handlerOnly, sim::Stretches::OpenedByCli).portAccesses, 0u);
  machine_.Cli();
  ReadPort(0x2F8 + LSR);
  EXPECT_EQ(sim::LongestInterruptsOff(machine_.log()).portAccesses, 3u) << "still off: counted";
  for (int i = 0; i < 3; ++i) ReadPort(0x2F8 + LSR);
  EXPECT_EQ(sim::LongestInterruptsOff(machine_.log()).portAccesses, 4u);
  machine_.Sti();
}

TEST_F(SimulatedPc, DivisorLatchSitsBehindDlab) {
  WritePort(0x2F8 + LCR, LCR_DLAB | 0x03);
  WritePort(0x2F8 + DLL, 0x34);
  WritePort(0x2F8 + DLM, 0x12);
  WritePort(0x2F8 + LCR, 0x03);
  EXPECT_EQ(uart_->divisor(), 0x1234);
  WritePort(0x2F8 + IER, 0x01);
  EXPECT_EQ(uart_->ier(), 0x01);
  EXPECT_EQ(uart_->divisor(), 0x1234);
}

TEST_F(SimulatedPc, ClockNeverRunsBackAfterAnEventThatTookTime) {
  sim::Nanos atEventEnd = 0;
  machine_.Schedule(999 * sim::MICROSECOND, [&] {
    for (int i = 0; i < 5; ++i) ReadPort(0x2F8 + LSR);
    atEventEnd = machine_.now();
  });
  machine_.Advance(sim::MILLISECOND);
  EXPECT_EQ(atEventEnd, 1004 * sim::MICROSECOND);
  EXPECT_GE(machine_.now(), atEventEnd);
}

// The 16550's receive FIFO as FCR sets it: when it interrupts, what IIR says.
struct FifoCase {
  uint8_t fcr;
  int trigger;
};

class SimulatedFifo : public SimulatedPc, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(SimulatedFifo, InterruptsAtTheTriggerLevelOrAfterTheTimeOut) {
  const FifoCase c = GetParam();
  uart_->SetRegistersDirect(0x1B, 12, IER_RDA, 0);
  uart_->SetFcrDirect(c.fcr);
  EXPECT_EQ(ReadPort(0x2F8 + IIR), 0xC1) << "FIFO on: bits 7-6 set, nothing pending";
  const sim::Nanos character = uart_->CharacterTime();
  for (int i = 0; i < c.trigger - 1; ++i) uart_->ReceiveAt(static_cast<uint8_t>(i), machine_.now());
  machine_.Advance(sim::MICROSECOND);
  if (c.trigger > 1) {
    EXPECT_EQ(ReadPort(0x2F8 + IIR), 0xC1) << "below the trigger level";
    machine_.Advance(4 * character);
    EXPECT_EQ(ReadPort(0x2F8 + IIR), 0xCC) << "character time-out";
    ReadPort(0x2F8 + RBR);
    EXPECT_EQ(ReadPort(0x2F8 + IIR), 0xC1) << "a read ends the time-out";
    uart_->ReceiveAt(0x55, machine_.now());
  }
  uart_->ReceiveAt(0x77, machine_.now());
  machine_.Advance(sim::MICROSECOND);
  EXPECT_EQ(ReadPort(0x2F8 + IIR), 0xC4) << "trigger level reached";
  EXPECT_EQ(uart_->waiting(), static_cast<size_t>(c.trigger));
  int read = 0;
  while ((ReadPort(0x2F8 + LSR) & LSR_DR) && read < 20) {
    ReadPort(0x2F8 + RBR);
    ++read;
  }
  EXPECT_EQ(read, c.trigger);
  EXPECT_EQ(ReadPort(0x2F8 + IIR), 0xC1);
  machine_.Advance(8 * character);
  EXPECT_EQ(ReadPort(0x2F8 + IIR), 0xC1) << "no time-out with the FIFO empty";
}

INSTANTIATE_TEST_SUITE_P(TriggerLevels, SimulatedFifo,
                         ::testing::Values(FifoCase{0x01, 1}, FifoCase{0x41, 4}, FifoCase{0x81, 8},
                                           FifoCase{0xC1, 14}));

// 16550 data sheet: a character time-out interrupt comes when the FIFO
// holds a byte and none was received or read for 4 character times, from
// the last byte's stop bit. It needs no IIR read to show: the line rises.
TEST_F(SimulatedPc, CharacterTimeOutRaisesTheLineAfterFourCharacterTimes) {
  int iir = -1;
  const FarPointer entry{0x0040, 0x2000};
  machine_.RegisterEntry(entry, [&iir] {
    ++taken;
    iir = ReadPort(0x2F8 + IIR);
    while (ReadPort(0x2F8 + LSR) & LSR_DR) ReadPort(0x2F8 + RBR);
    WritePort(Pic::COMMAND, Pic::EOI);
  });
  machine_.SetVectorDirect(Pic::IRQ3_VECTOR, entry);
  uart_->SetRegistersDirect(0x1B, 12, IER_RDA, MCR_OUT2);
  uart_->SetFcrDirect(0xC1);  // trigger level 14
  machine_.pic().SetImrDirect(0xB0);
  const sim::Nanos character = uart_->CharacterTime();
  const sim::Nanos lastByte = machine_.now() + 2 * character;
  for (int i = 0; i < 3; ++i) {
    uart_->ReceiveAt(static_cast<uint8_t>(i),
                     machine_.now() + static_cast<sim::Nanos>(i) * character);
  }
  machine_.Cli();  // to see the line before the interrupt is taken
  machine_.ClearLog();
  machine_.Advance(lastByte + 4 * character - 1 - machine_.now());
  EXPECT_FALSE(uart_->lineUp()) << "before 4 character times";
  EXPECT_EQ(machine_.pic().irr() & Pic::IRQ3_MASK, 0);
  machine_.Advance(1);
  EXPECT_TRUE(uart_->lineUp()) << "at 4 character times";
  EXPECT_EQ(machine_.pic().irr() & Pic::IRQ3_MASK, Pic::IRQ3_MASK);
  EXPECT_TRUE(machine_.log().empty()) << "no port access: " << sim::Describe(machine_.log());
  machine_.Sti();
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(iir, 0xCC);
  EXPECT_EQ(uart_->waiting(), 0u);
  EXPECT_FALSE(uart_->lineUp());
}

// The time-out is a receive interrupt: with IER bit 0 clear it neither
// shows in IIR nor raises the line; it shows once the bit is set.
TEST_F(SimulatedPc, CharacterTimeOutNeedsTheReceiveInterruptEnabled) {
  uart_->SetRegistersDirect(0x03, 12, 0, MCR_OUT2);
  uart_->SetFcrDirect(0xC1);  // trigger level 14
  for (int i = 0; i < 3; ++i) uart_->ReceiveAt(static_cast<uint8_t>(i), machine_.now());
  machine_.Cli();
  machine_.Advance(8 * uart_->CharacterTime());
  EXPECT_EQ(ReadPort(0x2F8 + IIR), 0xC1) << "IER 00: nothing pending";
  EXPECT_FALSE(uart_->lineUp());
  WritePort(0x2F8 + IER, IER_RDA);
  EXPECT_EQ(ReadPort(0x2F8 + IIR), 0xCC) << "IER 01: the time-out";
  EXPECT_TRUE(uart_->lineUp());
}

TEST_F(SimulatedPc, FifoHoldsSixteenBytesAndLosesTheSeventeenth) {
  uart_->SetRegistersDirect(0x1B, 12, 0, 0);
  uart_->SetFcrDirect(0xC1);
  for (int i = 0; i < 17; ++i) uart_->ReceiveAt(static_cast<uint8_t>(i), machine_.now());
  machine_.Advance(sim::MICROSECOND);
  EXPECT_EQ(uart_->waiting(), 16u);
  EXPECT_EQ(uart_->overruns(), 1);
  EXPECT_EQ(ReadPort(0x2F8 + RBR), 0) << "the oldest byte first";
  WritePort(0x2F8 + IIR, 0xC3);  // FCR: clear the receive FIFO
  EXPECT_EQ(ReadPort(0x2F8 + LSR) & LSR_DR, 0);
  WritePort(0x2F8 + IIR, 0x00);  // FIFO off: an 8250 again
  EXPECT_EQ(ReadPort(0x2F8 + IIR), IIR_NO_PENDING);
}

// The FIFO is a ring: bytes come out in the order they came in, however
// often its ends wrap past the 16th place, and it fills to 16 from anywhere.
TEST_F(SimulatedPc, FifoCarriesManyMoreThanSixteenBytesInOrder) {
  uart_->SetRegistersDirect(0x1B, 12, 0, 0);
  uart_->SetFcrDirect(0xC1);
  std::vector<int> sent, read;
  int next = 0;
  for (int round = 0; round < 12; ++round) {
    const int room = 16 - static_cast<int>(uart_->waiting());
    const int in = round % 2 ? room : std::min(room, 3 + round);  // full every other round
    for (int i = 0; i < in; ++i) {
      sent.push_back(next);
      uart_->ReceiveAt(static_cast<uint8_t>(next++), machine_.now());
    }
    machine_.Advance(sim::MICROSECOND);
    ASSERT_LE(uart_->waiting(), 16u);
    const int out = round % 3 + 7;
    for (int i = 0; i < out && (ReadPort(0x2F8 + LSR) & LSR_DR); ++i) {
      read.push_back(ReadPort(0x2F8 + RBR));
    }
  }
  while (ReadPort(0x2F8 + LSR) & LSR_DR) read.push_back(ReadPort(0x2F8 + RBR));
  EXPECT_GT(sent.size(), 4 * 16u) << "round the ring four times";
  EXPECT_EQ(read, sent);
  EXPECT_EQ(uart_->overruns(), 0);
}

// Two series on one line, interleaved: each byte at its own time, in order.
TEST_F(SimulatedPc, SeriesOfBytesArriveEachAtItsTime) {
  uart_->SetRegistersDirect(0x1B, 12, 0, 0);
  uart_->SetFcrDirect(0xC1);
  const sim::Nanos start = machine_.now();
  uart_->ReceiveSeries({1, 2, 3}, start + 100 * sim::MICROSECOND, 200 * sim::MICROSECOND);
  uart_->ReceiveSeries({7, 8}, start + 200 * sim::MICROSECOND, 200 * sim::MICROSECOND);
  std::vector<size_t> waiting;
  for (int step = 0; step < 6; ++step) {
    machine_.Advance(start + (step + 1) * (100 * sim::MICROSECOND) - machine_.now());
    waiting.push_back(uart_->waiting());
  }
  EXPECT_EQ(waiting, (std::vector<size_t>{1, 2, 3, 4, 5, 5}));
  std::vector<int> bytes;
  while (uart_->waiting()) bytes.push_back(ReadPort(0x2F8 + RBR));
  EXPECT_EQ(bytes, (std::vector<int>{1, 7, 2, 8, 3}));
}

// The PC's 8259 is edge-triggered: a UART that keeps its output up, because
// its handler left a byte behind or because another UART on the same line
// holds it up, gets no further interrupt.
TEST_F(SimulatedPc, OutputThatStaysUpGivesNoSecondInterrupt) {
  const FarPointer oneByte{0x0030, 0x2000};
  machine_.RegisterEntry(oneByte, [] {
    ++taken;
    ReadPort(0x2F8 + RBR);
    WritePort(Pic::COMMAND, Pic::EOI);
  });
  machine_.SetVectorDirect(Pic::IRQ3_VECTOR, oneByte);
  uart_->SetRegistersDirect(0x1B, 12, IER_RDA, MCR_OUT2);
  uart_->SetFcrDirect(0x01);
  machine_.pic().SetImrDirect(0xB0);
  machine_.Cli();
  for (int i = 0; i < 3; ++i) uart_->ReceiveAt(static_cast<uint8_t>(i), machine_.now());
  machine_.Advance(sim::MICROSECOND);
  machine_.Sti();
  machine_.Advance(10 * sim::MILLISECOND);
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(uart_->waiting(), 2u) << "two bytes left for good";
}

TEST_F(SimulatedPc, TwoUartsOnOneLineRaiseItOnce) {
  sim::Uart8250& com4 = machine_.AddUart(0x2E8, 3);
  uart_->SetRegistersDirect(0x1B, 12, IER_RDA, MCR_OUT2);
  com4.SetRegistersDirect(0x1B, 12, IER_RDA, MCR_OUT2);
  machine_.pic().SetImrDirect(0xB0);
  machine_.Cli();
  uart_->ReceiveAt(0x01, machine_.now());
  com4.ReceiveAt(0x02, machine_.now() + 10);
  machine_.Advance(sim::MICROSECOND);
  machine_.Sti();
  EXPECT_EQ(taken, 1);  // the handler serves COM2 only
  com4.ReceiveAt(0x03, machine_.now());
  uart_->ReceiveAt(0x04, machine_.now());
  machine_.Advance(sim::MILLISECOND);
  EXPECT_EQ(taken, 1) << "COM4 holds the line up: no edge for COM2 either";
}

// The BIOS's handler behind an IRQ vector that no one hooked, as each kind
// of BIOS has it: one that only ends the interrupt, an AT BIOS's that masks
// the level in service in the IMR and then ends it, so that the line stays
// quiet and the 8259 free for the others, and a bare IRET (DOSBox's).
TEST(SimulatedBiosDefault, EndsTheInterruptAsItsKindDoes) {
  struct {
    const char* kind;
    bool ends, masks;
    uint8_t imr, isr;
    std::vector<int> ended;
  } cases[] = {{"ends it", true, false, 0xB0, 0x00, {3}},
               {"masks what is in service, ends it", true, true, 0xB8, 0x00, {3}},
               {"bare IRET", false, false, 0xB0, 0x08, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    sim::Machine machine;
    machine.InstallStandardPorts(2);
    machine.biosHandlerEndsInterrupt = c.ends;
    machine.biosHandlerMasksInService = c.masks;
    sim::Uart8250& com2 = *machine.UartAt(0x2F8);
    com2.SetRegistersDirect(0x1B, 12, IER_RDA, MCR_OUT2);
    machine.pic().SetImrDirect(0xB0);
    com2.ReceiveAt(0x41, machine.now());
    machine.Advance(sim::MILLISECOND);
    EXPECT_EQ(machine.interruptsTaken(), 1);
    EXPECT_EQ(machine.pic().imr(), c.imr);
    EXPECT_EQ(machine.pic().isr(), c.isr);
    EXPECT_EQ(machine.pic().ended(), c.ended);
  }
}

// An 8250 without FIFO holds one byte: the next overwrites it if no one has
// read it, sets OE, and the driver counts the overrun at its next LSR read.
TEST(ResidentDriverOnThePc, CountsTheOverrunsItsUartFlags) {
  sim::Machine machine;
  machine.InstallStandardPorts(1);
  sim::Uart8250& com1 = *machine.UartAt(0x3F8);
  sim::ResidentDriver driver(machine, com1, FarPointer{0x0100, 0x0900});
  driver.Install();
  machine.Cli();
  for (int i = 0; i < 3; ++i)
    com1.ReceiveAt(static_cast<uint8_t>(i), machine.now() + static_cast<sim::Nanos>(i) * 100);
  machine.Advance(sim::MILLISECOND);
  machine.Sti();
  EXPECT_EQ(driver.bytes(), 1) << "the last byte, the two before it lost";
  EXPECT_EQ(com1.overruns(), 2);
  EXPECT_EQ(driver.overruns(), 1) << "one OE for both";
  com1.ReceiveAt(0x42, machine.now());
  machine.Advance(sim::MILLISECOND);
  EXPECT_EQ(driver.bytes(), 2);
  EXPECT_EQ(driver.overruns(), 1) << "a read of LSR clears OE";
  driver.Remove();
}

TEST(ResidentDriverOnThePc, TakesItsBytesAndPassesOnTheRest) {
  sim::Machine machine;
  machine.InstallStandardPorts(2);
  sim::Uart8250& com1 = *machine.UartAt(0x3F8);
  int before = 0;
  const FarPointer bios{0x0050, 0x3000};
  machine.RegisterEntry(bios, [&before] {
    ++before;
    WritePort(Pic::COMMAND, Pic::EOI);
  });
  machine.SetVectorDirect(Pic::IRQ4_VECTOR, bios);
  sim::ResidentDriver driver(machine, com1, FarPointer{0x0100, 0x0900});
  driver.Install();
  EXPECT_EQ(machine.vector(Pic::IRQ4_VECTOR), driver.entry());
  EXPECT_EQ(machine.pic().imr() & Pic::IRQ4_MASK, 0);
  EXPECT_EQ(com1.ier(), IER_RDA);
  EXPECT_EQ(com1.mcr(), MCR_OUT2 | MCR_RTS | MCR_DTR);
  com1.SetFcrDirect(0x81);  // 8 bytes per interrupt
  for (int i = 0; i < 8; ++i) com1.ReceiveAt(static_cast<uint8_t>(i), machine.now());
  machine.Advance(sim::MILLISECOND);
  EXPECT_EQ(driver.bytes(), 8);
  EXPECT_EQ(driver.interrupts(), 1);
  // COM3 on the same line: not the driver's UART.
  sim::Uart8250& com3 = machine.AddUart(0x3E8, 4);
  com3.SetRegistersDirect(0x03, 12, IER_RDA, MCR_OUT2);
  com3.ReceiveAt(0x42, machine.now());
  machine.Advance(sim::MILLISECOND);
  EXPECT_EQ(driver.passedOn(), 1);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(machine.pic().isr(), 0);
  com3.SetRegistersDirect(0x03, 12, 0, 0);
  driver.Remove();
  EXPECT_EQ(machine.vector(Pic::IRQ4_VECTOR), bios);
  EXPECT_NE(machine.pic().imr() & Pic::IRQ4_MASK, 0);
}

}  // namespace

namespace {

// The 8259's in-service levels and what ends them: a non-specific end of
// interrupt ends the highest-priority level in service, a specific one its
// own level or nothing; OCW3 chooses whether the command port reads IRR or
// ISR.
TEST(SimulatedPic, EachEndOfInterruptEndsTheLevelItNames) {
  sim::Pic8259 pic;
  pic.SetImrDirect(0x00);
  pic.SetLine(5, true);
  pic.Acknowledge(pic.Pending());  // IRQ5 in service; its handler enables interrupts
  pic.SetLine(4, true);
  EXPECT_EQ(pic.Pending(), 4);
  pic.Acknowledge(4);
  pic.Write(Pic::COMMAND, Pic::OCW3_READ_ISR);
  EXPECT_EQ(pic.Read(Pic::COMMAND), 0x30);
  pic.Write(Pic::COMMAND, Pic::EOI);
  EXPECT_EQ(pic.Read(Pic::COMMAND), 0x20) << "IRQ4, the highest in service, ended";
  pic.Write(Pic::COMMAND, 0x64);  // specific for IRQ4: nothing left to end
  pic.Write(Pic::COMMAND, Pic::EOI);
  EXPECT_EQ(pic.isr(), 0);
  EXPECT_EQ(pic.ended(), (std::vector<int>{4, -1, 5}));
  pic.Write(Pic::COMMAND, Pic::OCW3_READ_IRR);
  pic.SetLine(3, true);
  EXPECT_EQ(pic.Read(Pic::COMMAND), 0x08);
}

// Fully nested (8259A data sheet): a level in service holds back its own
// and every lower level until its end of interrupt; only higher levels get
// through. With IRQ3 in service, IRQ5 (lower) waits, IRQ1 (higher) nests.
TEST(SimulatedPic, LowerLevelWaitsForTheEndOfInterruptOfAHigherOne) {
  sim::Pic8259 pic;
  pic.SetImrDirect(0x00);
  pic.SetLine(3, true);
  ASSERT_EQ(pic.Pending(), 3);
  pic.Acknowledge(3);
  pic.SetLine(3, false);
  pic.SetLine(5, true);
  EXPECT_EQ(pic.Pending(), -1) << "IRQ5 behind IRQ3 in service";
  pic.SetLine(3, true);
  EXPECT_EQ(pic.Pending(), -1) << "IRQ3 again, behind itself";
  pic.SetLine(1, true);
  ASSERT_EQ(pic.Pending(), 1);
  pic.Acknowledge(1);
  pic.Write(Pic::COMMAND, Pic::EOI);  // ends IRQ1
  EXPECT_EQ(pic.Pending(), -1) << "IRQ3 still in service";
  pic.Write(Pic::COMMAND, Pic::EOI);  // ends IRQ3
  ASSERT_EQ(pic.Pending(), 3) << "the higher of the two waiting";
  pic.Acknowledge(3);
  pic.Write(Pic::COMMAND, Pic::EOI);
  EXPECT_EQ(pic.Pending(), 5);
  EXPECT_EQ(pic.ended(), (std::vector<int>{1, 3, 3}));
}

// A request whose line falls before it is taken: gone on a real 8259,
// kept (and taken later) by an 8259 that keeps the edge latched, as QEMU's.
TEST(SimulatedPic, FallenLineDropsTheRequestUnlessTheEdgeIsLatched) {
  for (bool latched : {false, true}) {
    sim::Pic8259 pic;
    pic.SetImrDirect(0x00);
    pic.keepsEdgeLatched = latched;
    pic.SetLine(4, true);
    pic.SetLine(4, false);
    EXPECT_EQ(pic.Pending(), latched ? 4 : -1) << (latched ? "latched" : "dropped");
  }
}

}  // namespace
