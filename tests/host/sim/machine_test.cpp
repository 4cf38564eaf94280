// The simulated PC behaves like the hardware where the driver depends on it:
// the paths a received byte takes to the processor, and transmit timing.
#include "platform/sim/machine.h"

#include <gtest/gtest.h>

#include "platform/interrupts.h"
#include "platform/io.h"
#include "platform/pic.h"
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
  EXPECT_EQ(uart_->transmitted(), (std::deque<uint8_t>{0x01, 0x02}));
  uart_->SetRegistersDirect(0x04, 96, 0, 0);  // 1200 baud 5N2: 8 bits
  EXPECT_EQ(uart_->CharacterTime(), 6666666u);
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

}  // namespace
