// The end of interrupt that each interrupt through our entry gets: exactly
// one, for the level it came on, whatever BIOS handler sits behind the
// vector, with the 8259 keeping an edge latched (as QEMU's does) or not,
// and with a lower-priority handler in service below ours. And a lost edge
// on a shared line: the reply wait heals it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cardread/line_state.h"
#include "cardread/serial.h"
#include "platform/io.h"
#include "platform/pic.h"
#include "platform/sim/machine.h"
#include "platform/sim/resident_driver.h"
#include "platform/uart.h"

namespace {

using sim::MICROSECOND;
using sim::MILLISECOND;

constexpr FarPointer DRIVER_ENTRY{0x0100, 0x0900};

// What the BIOS's handler behind vectors 0Bh and 0Ch does with an interrupt.
enum class Bios { EndsIt, BareIret, MasksInService };

void Choose(sim::Machine& machine, Bios bios) {
  machine.biosHandlerEndsInterrupt = bios != Bios::BareIret;
  machine.biosHandlerMasksInService = bios == Bios::MasksInService;
}

const char* Name(Bios bios) {
  return bios == Bios::EndsIt ? "BiosEndsIt" : bios == Bios::BareIret ? "BareIret" : "BiosMasks";
}

int Count(const std::vector<int>& ended, int level) {
  return static_cast<int>(std::count(ended.begin(), ended.end(), level));
}

// Our UART on IRQ4: COM1, masked until we open it (ours alone), or COM3,
// which another driver's COM1 shares. A device's driver on COM2 (IRQ3).
// Our UART and COM2 both have a byte when interrupts come back on: IRQ3
// first, whose entry takes our byte on its way to the device's driver.
// IRQ4's edge then has no UART behind it; an 8259 that keeps it latched
// delivers it all the same, to our entry on vector 0Ch, which must see it
// ended: behind it is only the BIOS's handler (on a shared line, through
// the other driver, whose UART had nothing either).
class OwnLine : public ::testing::TestWithParam<std::tuple<Bios, bool, bool>> {};

TEST_P(OwnLine, EveryInterruptEndsOnceAndTheLineStaysAlive) {
  const auto [bios, latched, shared] = GetParam();
  sim::Machine machine;
  line = LineState{};
  machine.InstallStandardPorts(3);
  Choose(machine, bios);
  machine.pic().keepsEdgeLatched = latched;
  sim::Uart8250& ours = *machine.UartAt(shared ? 0x3E8 : 0x3F8);
  sim::Uart8250& device = *machine.UartAt(0x2F8);
  sim::ResidentDriver driver(machine, device, DRIVER_ENTRY);
  driver.Install();
  sim::ResidentDriver lineDriver(machine, *machine.UartAt(0x3F8), FarPointer{0x0300, 0x0900});
  if (shared) lineDriver.Install();
  const uint8_t imr = machine.pic().imr();
  {
    Serial serial(shared ? 3 : 1);
    for (int round = 0; round < 3; ++round) {
      machine.Cli();
      ours.ReceiveAt(static_cast<uint8_t>(0x10 + round), machine.now());
      device.ReceiveAt(0x22, machine.now());
      machine.Advance(MILLISECOND);
      machine.Sti();
      machine.Advance(MILLISECOND);
      EXPECT_EQ(machine.pic().isr(), 0) << "round " << round;
    }
    ours.ReceiveAt(0x44, machine.now());
    machine.Advance(2 * MILLISECOND);
    EXPECT_EQ(line.receiveCount, 4) << "our line still interrupts";
    EXPECT_EQ(machine.pic().imr() & Pic::IRQ4_MASK, 0);
  }
  EXPECT_EQ(driver.bytes(), 3);
  EXPECT_EQ(machine.pic().isr(), 0) << "IRQ4 left in service blocks IRQ4-7";
  EXPECT_EQ(machine.pic().imr(), imr);
  // Each interrupt taken ended exactly once, and no end of interrupt found
  // nothing to end.
  const std::vector<int>& ended = machine.pic().ended();
  EXPECT_EQ(Count(ended, -1), 0);
  EXPECT_EQ(static_cast<int>(ended.size()), machine.interruptsTaken());
}

INSTANTIATE_TEST_SUITE_P(Bioses, OwnLine,
                         ::testing::Combine(::testing::Values(Bios::EndsIt, Bios::BareIret,
                                                              Bios::MasksInService),
                                            ::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(Name(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) ? "EdgeLatched" : "EdgeDropped") +
                                  (std::get<2>(info.param) ? "SharedLine" : "LineOursAlone");
                         });

// Our UART on COM3 and another driver's on COM1, both on IRQ4, which that
// driver had unmasked: a shared line. A third adapter on IRQ5 interrupts,
// and its handler enables interrupts again (STI) while it works; our byte
// (and perhaps the driver's) comes meanwhile, and IRQ4 nests into IRQ5's
// handler. IRQ4's one end of interrupt must end IRQ4: a second one would
// end IRQ5, whose handler then finds its level no longer in service. A
// BIOS that masks what is in service (behind a driver whose UART had
// nothing) masks IRQ5 too: the entry must unmask it, or IRQ5's device
// interrupts once and never again; but not while IRQ5's handler has its
// own line masked (as one that must not nest into itself does).
struct NestedCase {
  const char* name;
  bool driverHasAByte;
  Bios bios;
  bool irq5MasksItself = false;
};

class SharedLineNested : public ::testing::TestWithParam<NestedCase> {};

TEST_P(SharedLineNested, OursEndsOnlyItsOwnLevel) {
  const NestedCase c = GetParam();
  sim::Machine machine;
  line = LineState{};
  machine.InstallStandardPorts(3);
  Choose(machine, c.bios);
  sim::Uart8250& com1 = *machine.UartAt(0x3F8);
  sim::Uart8250& ours = *machine.UartAt(0x3E8);
  sim::Uart8250& irq5 = machine.AddUart(0x2A0, 5);
  sim::ResidentDriver driver(machine, com1, DRIVER_ENTRY);
  driver.Install();

  int irq5Calls = 0, irq5EndedByOthers = 0, irq5UnmaskedByOthers = 0;
  const FarPointer irq5Entry{0x0200, 0x0900};
  machine.RegisterEntry(irq5Entry, [&] {
    ++irq5Calls;
    if (c.irq5MasksItself) WritePort(Pic::IMR, ReadPort(Pic::IMR) | 0x20);
    machine.Sti();
    machine.Advance(2 * MILLISECOND);  // our interrupt comes meanwhile
    machine.Cli();
    ReadPort(0x2A0 + Uart::RBR);
    if (!(machine.pic().isr() & 0x20)) ++irq5EndedByOthers;
    if (c.irq5MasksItself) {
      if (!(machine.pic().imr() & 0x20)) ++irq5UnmaskedByOthers;
      WritePort(Pic::IMR, ReadPort(Pic::IMR) & ~0x20);
    }
    WritePort(Pic::COMMAND, Pic::EOI);
  });
  machine.SetVectorDirect(0x0D, irq5Entry);
  irq5.SetRegistersDirect(0x03, 12, Uart::IER_RDA, Uart::MCR_OUT2);
  machine.pic().SetImrDirect(machine.pic().imr() & static_cast<uint8_t>(~0x20));
  {
    Serial serial(3);
    for (int round = 0; round < 3; ++round) {
      const sim::Nanos now = machine.now();
      irq5.ReceiveAt(0x55, now);
      ours.ReceiveAt(static_cast<uint8_t>(0x10 + round), now + MILLISECOND);
      if (c.driverHasAByte) com1.ReceiveAt(0x22, now + MILLISECOND);
      machine.Advance(5 * MILLISECOND);
      EXPECT_EQ(machine.pic().isr(), 0) << "round " << round;
      EXPECT_EQ(machine.pic().imr() & Pic::IRQ4_MASK, 0) << "our line masked, round " << round;
      EXPECT_EQ(machine.pic().imr() & 0x20, 0) << "IRQ5 masked, round " << round;
    }
  }
  EXPECT_EQ(irq5Calls, 3);
  EXPECT_EQ(irq5EndedByOthers, 0) << "a second end of interrupt ended IRQ5's level";
  EXPECT_EQ(irq5UnmaskedByOthers, 0) << "IRQ5's line unmasked under its own handler";
  EXPECT_EQ(line.receiveCount, 3);
  EXPECT_EQ(driver.bytes(), c.driverHasAByte ? 3 : 0);
  const std::vector<int>& ended = machine.pic().ended();
  EXPECT_EQ(Count(ended, 5), 3);
  EXPECT_EQ(Count(ended, 4), 3);
  EXPECT_EQ(Count(ended, -1), 0) << "an end of interrupt with nothing to end";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedLineNested,
    ::testing::Values(NestedCase{"DriverHasAByte", true, Bios::BareIret},
                      NestedCase{"DriverHasAByteBiosEndsIt", true, Bios::EndsIt},
                      NestedCase{"OursAloneBareIret", false, Bios::BareIret},
                      NestedCase{"OursAloneBiosEndsIt", false, Bios::EndsIt},
                      NestedCase{"OursAloneBiosMasks", false, Bios::MasksInService},
                      NestedCase{"OursAloneBiosMasksIrq5MaskedItself", false, Bios::MasksInService,
                                 true}),
    [](const auto& info) { return std::string(info.param.name); });

// On the shared line, a BIOS whose handler masks what it finds in service
// (an AT BIOS's, behind a driver whose UART had nothing): our line stays
// unmasked and the read goes on.
TEST(SharedLine, BiosThatMasksLeavesOurLineOpen) {
  sim::Machine machine;
  line = LineState{};
  machine.InstallStandardPorts(3);
  Choose(machine, Bios::MasksInService);
  sim::ResidentDriver driver(machine, *machine.UartAt(0x3F8), DRIVER_ENTRY);
  driver.Install();
  sim::Uart8250& ours = *machine.UartAt(0x3E8);
  Serial serial(3);
  for (int i = 0; i < 3; ++i) {
    ours.ReceiveAt(static_cast<uint8_t>(i), machine.now());
    machine.Advance(2 * MILLISECOND);
  }
  EXPECT_EQ(line.receiveCount, 3);
  EXPECT_EQ(machine.pic().imr() & Pic::IRQ4_MASK, 0);
  EXPECT_EQ(machine.pic().isr(), 0);
}

// On the shared line, a driver whose handler masks a level that is not in
// service (a device of its own that it turns off for a while): that mask
// is its business, and stays after our entry, which unmasks only what was
// masked because it was in service.
TEST(SharedLine, LevelTheDriverMaskedOutOfServiceStaysMasked) {
  sim::Machine machine;
  line = LineState{};
  machine.InstallStandardPorts(3);
  const FarPointer previous = machine.vector(Pic::IRQ4_VECTOR);
  machine.RegisterEntry(DRIVER_ENTRY, [&] {
    WritePort(Pic::IMR, ReadPort(Pic::IMR) | 0x80);  // IRQ7
    if (ReadPort(0x3F8 + Uart::IIR) & Uart::IIR_NO_PENDING) {
      machine.RunHandler(previous);
      return;
    }
    ReadPort(0x3F8 + Uart::RBR);
    WritePort(Pic::COMMAND, Pic::EOI);
  });
  machine.SetVectorDirect(Pic::IRQ4_VECTOR, DRIVER_ENTRY);
  machine.UartAt(0x3F8)->SetRegistersDirect(0x03, 12, Uart::IER_RDA, Uart::MCR_OUT2);
  machine.pic().SetImrDirect(machine.pic().imr() & static_cast<uint8_t>(~(Pic::IRQ4_MASK | 0x80)));
  Serial serial(3);
  machine.UartAt(0x3E8)->ReceiveAt(0x42, machine.now());
  machine.Advance(2 * MILLISECOND);
  EXPECT_EQ(line.receiveCount, 1);
  EXPECT_EQ(machine.pic().imr() & 0x80, 0x80);
  EXPECT_EQ(machine.pic().imr() & Pic::IRQ4_MASK, 0);
  EXPECT_EQ(machine.pic().isr(), 0);
}

// On the shared line, a reply whose first byte reaches our UART (an 8250
// without FIFO) while the other driver's handler is at work: the line was
// up for the driver's UART and stays up for ours, so it does not rise
// again. The rest follows one character time apart: the entry must make a
// new edge once that handler is done, or every later byte overruns the
// first until the reply wait re-arms the UART.
class DriverThatLetsOurReplyIn {
 public:
  DriverThatLetsOurReplyIn(sim::Machine& machine, sim::Uart8250& ours,
                           const std::vector<uint8_t>& reply) {
    previous_ = machine.vector(Pic::IRQ4_VECTOR);
    machine.RegisterEntry(DRIVER_ENTRY, [this, &machine, &ours, reply] {
      if (ReadPort(0x3F8 + Uart::IIR) & Uart::IIR_NO_PENDING) {
        machine.RunHandler(previous_);
        return;
      }
      // The first lands with the next port access.
      ours.ReceiveSeries(reply, machine.now(), ours.CharacterTime());
      while (ReadPort(0x3F8 + Uart::LSR) & Uart::LSR_DR) ReadPort(0x3F8 + Uart::RBR);
      WritePort(Pic::COMMAND, Pic::EOI);
    });
    machine.SetVectorDirect(Pic::IRQ4_VECTOR, DRIVER_ENTRY);
    machine.UartAt(0x3F8)->SetRegistersDirect(0x03, 12, Uart::IER_RDA, Uart::MCR_OUT2);
    machine.pic().SetImrDirect(machine.pic().imr() & static_cast<uint8_t>(~Pic::IRQ4_MASK));
  }

 private:
  FarPointer previous_{};
};

TEST(SharedLine, ReplyWhoseFirstByteCameDuringTheDriversHandlerArrivesWhole) {
  for (const size_t length : {1u, 10u}) {
    SCOPED_TRACE(length);
    sim::Machine machine;
    line = LineState{};
    machine.InstallStandardPorts(3);
    machine.biosHandlerEndsInterrupt = false;
    sim::Uart8250& ours = *machine.UartAt(0x3E8);
    std::vector<uint8_t> sent(length);
    for (size_t i = 0; i < length; ++i) sent[i] = static_cast<uint8_t>(0x42 + i);
    DriverThatLetsOurReplyIn driver(machine, ours, sent);
    Serial serial(3);
    machine.UartAt(0x3F8)->ReceiveAt(0x22, machine.now() + 10 * MILLISECOND);
    std::vector<uint8_t> reply(length);
    const sim::Nanos start = machine.now();
    const int32_t count = serial.Exchange(nullptr, 0, reply.data(), static_cast<int32_t>(length));
    EXPECT_EQ(count, static_cast<int32_t>(length));
    EXPECT_EQ(reply, sent);
    EXPECT_EQ(ours.overruns(), 0);
    EXPECT_LT(machine.now() - start, 110 * MILLISECOND) << "taken by the first wait step";
    EXPECT_EQ(machine.pic().isr(), 0);
    EXPECT_EQ(ours.waiting(), 0u);
  }
}

// The other driver's handler returns with interrupts enabled (RETF 2, or
// STI before its IRET), and an interrupt on the other line is asked for
// right then: it must wait until our entry has returned, not break into
// its tail, whose state (the interrupted code's registers) the other
// vector's entry uses too.
TEST(SharedLine, HandlerThatReturnsWithInterruptsOnDoesNotLetTheOtherLineIntoOurTail) {
  sim::Machine machine;
  line = LineState{};
  machine.InstallStandardPorts(3);
  sim::Uart8250& com2 = *machine.UartAt(0x2F8);
  sim::ResidentDriver com2Driver(machine, com2, FarPointer{0x0300, 0x0900});
  com2Driver.Install();
  const FarPointer previous = machine.vector(Pic::IRQ4_VECTOR);
  machine.RegisterEntry(DRIVER_ENTRY, [&] {
    if (ReadPort(0x3F8 + Uart::IIR) & Uart::IIR_NO_PENDING) {
      machine.RunHandler(previous);
    } else {
      ReadPort(0x3F8 + Uart::RBR);
      WritePort(Pic::COMMAND, Pic::EOI);
    }
    com2.ReceiveAt(0x33, machine.now() + 1);
    machine.Sti();
  });
  machine.SetVectorDirect(Pic::IRQ4_VECTOR, DRIVER_ENTRY);
  machine.UartAt(0x3F8)->SetRegistersDirect(0x03, 12, Uart::IER_RDA, Uart::MCR_OUT2);
  machine.pic().SetImrDirect(machine.pic().imr() & static_cast<uint8_t>(~Pic::IRQ4_MASK));
  Serial serial(3);
  machine.ClearLog();
  machine.UartAt(0x3E8)->ReceiveAt(0x42, machine.now());
  machine.Advance(2 * MILLISECOND);
  EXPECT_EQ(line.receiveCount, 1);
  EXPECT_EQ(com2Driver.bytes(), 1);
  // IRQ3 taken with no other interrupt open: after IRQ4's IRET.
  int depth = 0, depthAtIrq3 = -1;
  for (const sim::AccessRecord& record : machine.log()) {
    if (record.kind == sim::Access::InterruptTaken) {
      if (record.address == Pic::IRQ3_VECTOR) depthAtIrq3 = depth;
      ++depth;
    } else if (record.kind == sim::Access::InterruptReturned) {
      --depth;
    }
  }
  EXPECT_EQ(depthAtIrq3, 0) << sim::Describe(machine.log());
}

}  // namespace
