// CARDREAD on a PC that is not empty: another device's driver on the other
// IRQ line or on the same one, and a 16550 FIFO that an earlier program left
// on, with bytes waiting before the first frame or arriving during a send.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cardread/line_state.h"
#include "cardread/serial.h"
#include "platform/pic.h"
#include "platform/sim/machine.h"
#include "platform/sim/resident_driver.h"
#include "sample_terminal.h"
#include "tools/kvkterm/line/sim_link.h"

namespace {

using sim::MILLISECOND;
using sim::Nanos;

constexpr Nanos DEVICE_PERIOD = 20 * MILLISECOND;  // a byte every 20 ms, as a busy mouse
constexpr FarPointer DRIVER_ENTRY{0x0100, 0x0900};

struct Registers {
  uint8_t ier, mcr;
  bool operator==(const Registers& o) const { return ier == o.ier && mcr == o.mcr; }
};
Registers Of(const sim::Uart8250& uart) { return {uart.ier(), uart.mcr()}; }

// The far end of the other device's line: a byte every `period` from
// `from` to `until`.
std::vector<Nanos> SendEvery(sim::Uart8250& uart, Nanos from, Nanos until,
                             Nanos period = DEVICE_PERIOD) {
  std::vector<Nanos> times;
  for (Nanos at = from; at < until; at += period) {
    uart.ReceiveAt(0x5A, at);
    times.push_back(at);
  }
  return times;
}

size_t SentBy(const std::vector<Nanos>& times, Nanos now) {
  size_t n = 0;
  for (Nanos at : times) n += at <= now ? 1 : 0;
  return n;
}

enum class Activity { DuringTheReadAndAfter, OnlyAfterTheRead };

struct DeviceCase {
  const char* name;
  int readPort;  // COM2 (IRQ3): the other line; COM3 (IRQ4): the driver's line
  Activity activity;
};

class OtherDevice : public ::testing::TestWithParam<DeviceCase> {
 protected:
  OtherDevice() {
    line = LineState{};
    machine_.InstallStandardPorts(3);
    // As DOSBox's BIOS: what reaches its handler behind 0Bh/0Ch stays in
    // service, so any interrupt that nobody ends shows.
    machine_.biosHandlerEndsInterrupt = false;
  }
  sim::Machine machine_;
};

// A resident driver on COM1 (IRQ4) receives while CARDREAD reads on another
// port: it gets every byte during the read and after it, and the PC is as
// before.
TEST_P(OtherDevice, KeepsReceivingAndThePcIsAsBefore) {
  const DeviceCase c = GetParam();
  sim::Uart8250& com1 = *machine_.UartAt(0x3F8);
  sim::Uart8250& ours = *machine_.UartAt(c.readPort == 2 ? 0x2F8 : 0x3E8);
  sim::ResidentDriver driver(machine_, com1, DRIVER_ENTRY);
  driver.Install();
  const uint8_t imr = machine_.pic().imr();
  const Registers com1Before = Of(com1), oursBefore = Of(ours);
  const FarPointer vector0B = machine_.vector(0x0B);

  std::vector<Nanos> sent;
  if (c.activity == Activity::DuringTheReadAndAfter) sent = SendEvery(com1, 0, 1500 * MILLISECOND);
  kvkterm::Terminal terminal(SampleCard());
  {
    kvkterm::SimLink link(machine_, ours, terminal);
    EXPECT_EQ(RunCardread(c.readPort), 1);
  }
  const Nanos end = machine_.now();
  EXPECT_EQ(terminal.received().size(), 6u);
  if (c.activity == Activity::DuringTheReadAndAfter) {
    EXPECT_GE(SentBy(sent, end), 40u);
    EXPECT_EQ(static_cast<size_t>(driver.bytes()), SentBy(sent, end)) << "during the read";
  } else {
    sent = SendEvery(com1, end + MILLISECOND, end + 1000 * MILLISECOND);
  }
  if (c.readPort == 2) {
    EXPECT_EQ(driver.passedOn(), 0) << "an interrupt of ours went to the driver";
  } else {
    // On its line, each of ours goes on to it: its device may be waiting too.
    EXPECT_GE(driver.passedOn(), 250);
  }
  machine_.Advance(1000 * MILLISECOND);
  EXPECT_GT(machine_.now(), sent.back());
  EXPECT_EQ(static_cast<size_t>(driver.bytes()), sent.size()) << "after the read";
  EXPECT_EQ(com1.overruns(), 0);

  EXPECT_EQ(machine_.pic().imr(), imr);
  EXPECT_EQ(Of(com1), com1Before);
  EXPECT_EQ(Of(ours), oursBefore);
  EXPECT_EQ(machine_.vector(0x0C), DRIVER_ENTRY);
  EXPECT_EQ(machine_.vector(0x0B), vector0B);
  EXPECT_EQ(machine_.pic().isr(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, OtherDevice,
    ::testing::Values(DeviceCase{"OtherLineDuring", 2, Activity::DuringTheReadAndAfter},
                      DeviceCase{"OtherLineAfter", 2, Activity::OnlyAfterTheRead},
                      DeviceCase{"SameLineDuring", 3, Activity::DuringTheReadAndAfter},
                      DeviceCase{"SameLineAfter", 3, Activity::OnlyAfterTheRead}),
    [](const auto& info) { return std::string(info.param.name); });

// The other device near its line's full rate (900 bytes a second at 9600
// baud) into an 8250 without FIFO, which holds each byte for 1.1 ms only: a
// stretch with interrupts off much longer than that, such as a whole frame
// sent with them off (17 ms for SELECT FILE), overruns it.
TEST(FastDevice, WithoutFifoLosesNothingDuringARead) {
  constexpr Nanos PERIOD = 1111 * sim::MICROSECOND;
  sim::Machine machine_;
  line = LineState{};
  machine_.InstallStandardPorts(2);
  machine_.biosHandlerEndsInterrupt = false;
  sim::Uart8250& com1 = *machine_.UartAt(0x3F8);
  ASSERT_FALSE(com1.fifoEnabled());
  sim::ResidentDriver driver(machine_, com1, DRIVER_ENTRY);
  driver.Install();
  const std::vector<Nanos> sent = SendEvery(com1, 0, 1200 * MILLISECOND, PERIOD);
  kvkterm::Terminal terminal(SampleCard());
  {
    kvkterm::SimLink link(machine_, *machine_.UartAt(0x2F8), terminal);
    EXPECT_EQ(RunCardread(2), 1);
  }
  const size_t during = SentBy(sent, machine_.now());
  EXPECT_GE(during, 700u) << "the device sent throughout the read";
  EXPECT_EQ(com1.overruns(), 0) << "bytes lost";
  EXPECT_EQ(driver.overruns(), 0);
  EXPECT_EQ(static_cast<size_t>(driver.bytes()), during);
  EXPECT_EQ(terminal.received().size(), 6u);
}

// A byte waiting at both UARTs when interrupts come back on. On two lines,
// with the device's (IRQ3) outranking ours (IRQ4), the 8259 gives IRQ3
// first and our entry on vector 0Bh finds our UART pending too; on one
// shared line, one edge stands for both. Either way our entry takes our
// byte and must still pass the interrupt on to the device's driver, or its
// UART keeps its output up and it never interrupts again.
struct BothCase {
  const char* name;
  int ours, device;        // COM ports
  bool biosEndsInterrupt;  // else a bare IRET, as DOSBox's
};

class BothWaiting : public ::testing::TestWithParam<BothCase> {};

TEST_P(BothWaiting, BothAreTakenAndBothLinesStayAlive) {
  const BothCase c = GetParam();
  static constexpr uint16_t BASES[] = {0, 0x3F8, 0x2F8, 0x3E8};
  sim::Machine machine;
  line = LineState{};
  machine.InstallStandardPorts(3);
  machine.biosHandlerEndsInterrupt = c.biosEndsInterrupt;
  sim::Uart8250& ours = *machine.UartAt(BASES[c.ours]);
  sim::Uart8250& device = *machine.UartAt(BASES[c.device]);
  sim::ResidentDriver driver(machine, device, DRIVER_ENTRY);
  driver.Install();
  {
    Serial serial(static_cast<int16_t>(c.ours));
    machine.Cli();
    ours.ReceiveAt(0x11, machine.now());
    device.ReceiveAt(0x22, machine.now());
    machine.Advance(MILLISECOND);
    machine.Sti();
    EXPECT_EQ(line.receiveCount, 1);
    EXPECT_EQ(driver.bytes(), 1);
    EXPECT_EQ(machine.pic().isr(), 0);
    device.ReceiveAt(0x33, machine.now());
    ours.ReceiveAt(0x44, machine.now() + 2 * MILLISECOND);
    machine.Advance(5 * MILLISECOND);
    EXPECT_EQ(driver.bytes(), 2) << "the device's line still rises";
    EXPECT_EQ(line.receiveCount, 2) << "and ours";
  }
  device.ReceiveAt(0x55, machine.now());
  machine.Advance(MILLISECOND);
  EXPECT_EQ(driver.bytes(), 3);
}

INSTANTIATE_TEST_SUITE_P(Lines, BothWaiting,
                         ::testing::Values(BothCase{"OursOnIrq4DeviceOnIrq3", 1, 2, true},
                                           BothCase{"OursOnIrq3DeviceOnIrq4", 2, 1, true},
                                           BothCase{"SharedIrq4", 3, 1, true},
                                           BothCase{"SharedIrq4BareIretBios", 3, 1, false},
                                           BothCase{"OursOnIrq4BareIretBios", 1, 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Junk on the line at the start: either waiting in the UART before CARDREAD
// opens it, or arriving in a burst (faster than the line rate, as an
// emulator delivers it) while the first frame goes out with interrupts off.
enum class Junk { WaitingBeforeTheFirstFrame, DuringTheFirstSend };
constexpr int JUNK_BYTES = 5;  // above trigger level 4, below 8 and 14

// Passes the UART's bytes on to the terminal's link, and puts the junk on
// the line when the first byte of the first frame is out.
class JunkDuringFirstSend : public sim::SerialPeer {
 public:
  JunkDuringFirstSend(sim::Uart8250& uart, sim::SerialPeer& link) : uart_(uart), link_(link) {
    uart.AttachPeer(this);
  }
  ~JunkDuringFirstSend() override { uart_.AttachPeer(&link_); }
  void OnByteFromUart(uint8_t byte, Nanos at) override {
    if (!sent_) {
      sent_ = true;
      for (int i = 0; i < JUNK_BYTES; ++i)
        uart_.ReceiveAt(0xEE, at + (i + 1) * 20 * sim::MICROSECOND);
    }
    link_.OnByteFromUart(byte, at);
  }

 private:
  sim::Uart8250& uart_;
  sim::SerialPeer& link_;
  bool sent_ = false;
};

struct FifoCase {
  const char* name;
  bool fifo;
  uint8_t fcr;
  int trigger;
};

class FifoLeftOn : public ::testing::TestWithParam<std::tuple<FifoCase, Junk>> {
 protected:
  FifoLeftOn() {
    line = LineState{};
    machine_.InstallStandardPorts(2);
  }
  sim::Machine machine_;
};

// The junk counts into the RESYNCH exchange, whose reply is not looked at:
// that one exchange waits its 1.5 s, every later one ends at its first
// check, and two more runs from the FIFO as the first left it are as quick
// as on a clean PC.
TEST_P(FifoLeftOn, EveryReadSucceedsAndOnlyTheJunkCostsTime) {
  const auto [c, junk] = GetParam();
  sim::Uart8250& uart = *machine_.UartAt(0x2F8);
  if (c.fifo) uart.SetFcrDirect(c.fcr);
  if (junk == Junk::WaitingBeforeTheFirstFrame) {
    for (int i = 0; i < JUNK_BYTES; ++i) uart.ReceiveAt(0xEE, machine_.now());
    machine_.Advance(20 * MILLISECOND);
    EXPECT_GE(uart.waiting(), 1u);
  }
  // A prompt read: eight steps of 100 ms and the frames' 56 characters.
  const Nanos prompt = 800 * MILLISECOND + 60 * uart.CharacterTime();
  for (int run = 0; run < 3; ++run) {
    kvkterm::Terminal terminal(SampleCard());
    kvkterm::SimLink link(machine_, uart, terminal);
    std::unique_ptr<JunkDuringFirstSend> burst;
    if (run == 0 && junk == Junk::DuringTheFirstSend) {
      burst = std::make_unique<JunkDuringFirstSend>(uart, link);
    }
    const Nanos start = machine_.now();
    EXPECT_EQ(RunCardread(2), 1) << "run " << run;
    const Nanos took = machine_.now() - start;
    EXPECT_EQ(terminal.received().size(), 6u) << "run " << run;
    EXPECT_LT(took, prompt + (run == 0 ? 1400 * MILLISECOND : 0)) << "run " << run;
    EXPECT_EQ(uart.waiting(), 0u) << "bytes left behind in run " << run;
    EXPECT_EQ(uart.fifoEnabled(), c.fifo) << "FCR is never written";
    if (c.fifo) {
      EXPECT_EQ(uart.triggerLevel(), c.trigger);
    }
    burst.reset();
    machine_.Advance(10 * MILLISECOND);
  }
  EXPECT_EQ(uart.ier(), 0);
  EXPECT_EQ(machine_.pic().isr(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    TriggerLevels, FifoLeftOn,
    ::testing::Combine(
        ::testing::Values(FifoCase{"FifoOff", false, 0x00, 1}, FifoCase{"Trigger1", true, 0x01, 1},
                          FifoCase{"Trigger4", true, 0x41, 4}, FifoCase{"Trigger8", true, 0x81, 8},
                          FifoCase{"Trigger14", true, 0xC1, 14}),
        ::testing::Values(Junk::WaitingBeforeTheFirstFrame, Junk::DuringTheFirstSend)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Junk::WaitingBeforeTheFirstFrame ? "BytesWaiting"
                                                                          : "BytesDuringASend");
    });

}  // namespace
