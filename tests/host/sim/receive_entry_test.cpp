// The simulated PC's model of the receive entry (receive_entry.cpp) when it
// calls the handler before it (PreviousThenEnd): afterwards it makes a new
// edge (IER off and on) only when the UART holds a byte (LSR DR), whatever
// its transmitter does, as the DOS entry does.
#include <gtest/gtest.h>

#include <vector>

#include "platform/interrupts.h"
#include "platform/io.h"
#include "platform/pic.h"
#include "platform/sim/machine.h"
#include "platform/uart.h"

using namespace Uart;

namespace {

constexpr uint16_t BASE = 0x2F8;
int received = 0;

}  // namespace

// The program's handler: takes what the UART holds.
void ReceiveInterrupt() {
  while (ReadPort(BASE + LSR) & LSR_DR) {
    ReadPort(BASE + RBR);
    ++received;
  }
}

namespace {

struct Row {
  const char* what;
  bool byteDuringTheCall;  // the other driver's handler runs while a byte arrives
  bool transmitting;       // and CARDREAD's transmitter is busy meanwhile
  int ierWritesAfterTheCall;
};

class ReceiveEntryAfterTheCall : public ::testing::TestWithParam<Row> {};

TEST_P(ReceiveEntryAfterTheCall, MakesANewEdgeOnlyForAByteWaiting) {
  const Row row = GetParam();
  received = 0;
  sim::Machine machine;
  machine.InstallStandardPorts(2);
  sim::Uart8250* uart = machine.UartAt(BASE);
  uart->SetRegistersDirect(0x03, 12, IER_RDA, MCR_OUT2);
  machine.pic().SetImrDirect(0xB0);
  size_t called = 0;  // the log's length at the end of the first call
  const FarPointer previous{0x0070, 0x0000};
  machine.RegisterEntry(previous, [&] {
    if (called != 0) {  // the new edge's interrupt: only the end of it
      WritePort(Pic::COMMAND, Pic::EOI);
      return;
    }
    if (row.transmitting) {
      WritePort(BASE + THR, 0x55);
      WritePort(BASE + THR, 0x56);  // the holding register full behind the shifting byte
    }
    if (row.byteDuringTheCall) {
      uart->ReceiveAt(0x42, machine.now());
      machine.Advance(sim::MICROSECOND);
    }
    WritePort(Pic::COMMAND, Pic::EOI);  // that driver ends the interrupt
    called = machine.log().size();
  });
  machine.SetVectorDirect(
      Pic::IRQ3_VECTOR,
      ReceiveInterruptEntry(Pic::IRQ3_VECTOR, BASE + IIR, previous, AfterOurs::PreviousThenEnd));
  machine.ClearLog();
  uart->ReceiveAt(0x41, machine.now());
  machine.Advance(sim::MICROSECOND);
  ASSERT_NE(called, 0u) << "the handler before was not called";
  int ierWrites = 0;
  for (size_t i = called; i < machine.log().size(); ++i) {
    const sim::AccessRecord& access = machine.log()[i];
    if (access.kind == sim::Access::PortWrite && access.address == BASE + IER) ++ierWrites;
  }
  EXPECT_EQ(ierWrites, row.ierWritesAfterTheCall) << row.what;
  machine.Advance(sim::MILLISECOND);
  EXPECT_EQ(received, row.byteDuringTheCall ? 2 : 1) << row.what << ": every byte taken";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReceiveEntryAfterTheCall,
    ::testing::Values(Row{"nothing came, the transmitter idle", false, false, 0},
                      Row{"a byte came, the transmitter idle", true, false, 2},
                      Row{"a byte came while the transmitter works", true, true, 2},
                      Row{"nothing came while the transmitter works", false, true, 0}));

}  // namespace
