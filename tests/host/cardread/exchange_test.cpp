// Exchange on the simulated PC: the reply wait, the hand-over and the
// receive interrupt, with the virtual time each takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cardread/line_state.h"
#include "cardread/serial.h"
#include "platform/interrupts.h"
#include "platform/io.h"
#include "platform/pic.h"
#include "platform/sim/machine.h"
#include "platform/sim/pit8254.h"
#include "platform/uart.h"
#include "scripted_peer.h"

namespace {

using sim::MILLISECOND;
using sim::Nanos;

const std::vector<uint8_t> FRAME = {0x12, 0x00, 0x06, 0x20, 0x12, 0x01, 0x00, 0x01, 0x01, 0x27};
const std::vector<uint8_t> REPLY = {0x21, 0x00, 0x02, 0x90, 0x00, 0xB3};

std::vector<uint8_t> Bytes(size_t n, uint8_t first = 1) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

class ExchangeTest : public ::testing::Test {
 protected:
  ExchangeTest() {
    line = LineState{};
    machine_.InstallStandardPorts(2);
    uart_ = machine_.UartAt(0x2F8);
    serial_ = std::make_unique<Serial>(2);
    peer_ = std::make_unique<ScriptedPeer>(*uart_);
  }
  ~ExchangeTest() override { EXPECT_EQ(machine_.waitsWithInterruptsDisabled, 0); }

  struct Result {
    int32_t count;
    std::vector<uint8_t> area;
    Nanos elapsed;  // from the call to its return
  };

  Result Exchange(const std::vector<uint8_t>& frame, int32_t expected) {
    Result r{0, std::vector<uint8_t>(300, 0xEE), 0};
    const Nanos start = machine_.now();
    r.count = serial_->Exchange(frame.data(), static_cast<int32_t>(frame.size()), r.area.data(),
                                expected);
    r.elapsed = machine_.now() - start;
    return r;
  }

  Nanos FrameTime(size_t bytes) const { return bytes * uart_->CharacterTime(); }

  sim::Machine machine_;
  sim::Uart8250* uart_ = nullptr;
  std::unique_ptr<Serial> serial_;
  std::unique_ptr<ScriptedPeer> peer_;
};

TEST_F(ExchangeTest, ExactReplyEndsAtTheFirstCheckAfterItsLastByte) {
  peer_->Expect({FRAME.size(), REPLY});
  const Result r = Exchange(FRAME, 6);
  EXPECT_EQ(r.count, 6);
  EXPECT_EQ(std::vector<uint8_t>(r.area.begin(), r.area.begin() + 6), REPLY);
  EXPECT_EQ(r.area[6], 0xEE) << "only expectedLength bytes are copied";
  EXPECT_EQ(peer_->received(), FRAME);
  // Sending waits for the holding register byte by byte (the first two go
  // straight in), then one step of 100 ms.
  EXPECT_GE(r.elapsed, 100 * MILLISECOND + FrameTime(FRAME.size() - 2));
  EXPECT_LT(r.elapsed, 100 * MILLISECOND + FrameTime(FRAME.size()));
  EXPECT_EQ(line.transmitterEmpty, 0);
  EXPECT_EQ(line.receiveCount, 0);
}

TEST_F(ExchangeTest, ReplyThatTakesLongerThanAStepEndsAtTheNextCheck) {
  peer_->Expect({FRAME.size(), REPLY, 150 * MILLISECOND});
  const Result r = Exchange(FRAME, 6);
  EXPECT_EQ(r.count, 6);
  EXPECT_GE(r.elapsed, 200 * MILLISECOND);
  EXPECT_LT(r.elapsed, 200 * MILLISECOND + FrameTime(FRAME.size()));
}

struct WaitCase {
  const char* name;
  size_t replyBytes;  // the peer sends 1, 2, 3, ...
  int32_t expected;
  int32_t count;
  int stepsOf100ms;
};

class ExchangeWait : public ExchangeTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(ExchangeWait, WaitsAndHandsOver) {
  const WaitCase c = GetParam();
  peer_->Expect({FRAME.size(), Bytes(c.replyBytes)});
  const Result r = Exchange(FRAME, c.expected);
  EXPECT_EQ(r.count, c.count);
  EXPECT_GE(r.elapsed, c.stepsOf100ms * 100 * MILLISECOND);
  EXPECT_LT(r.elapsed, c.stepsOf100ms * 100 * MILLISECOND + FrameTime(FRAME.size()));
  // Exactly expectedLength bytes land in the area: what arrived, then the
  // cleared buffer behind it.
  for (int32_t i = 0; i < c.expected; ++i) {
    const uint8_t want = i < c.count ? static_cast<uint8_t>(1 + i) : 0;
    EXPECT_EQ(r.area[i], want) << "byte " << i;
  }
  EXPECT_EQ(r.area[c.expected], 0xEE);
  EXPECT_EQ(line.receiveCount, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ExchangeWait,
    ::testing::Values(WaitCase{"missing", 0, 6, 0, 15}, WaitCase{"short", 3, 6, 3, 15},
                      WaitCase{"long", 8, 6, 8, 15}, WaitCase{"exact224", 224, 224, 224, 3},
                      // Only an interrupt sets the flag that ends a wait early.
                      WaitCase{"nothingExpected", 0, 0, 0, 15}),
    [](const auto& info) { return std::string(info.param.name); });

// The wait step re-arms the UART's output only when data waits: with no
// reply, and the transmitter idle all the while (THRE and TEMT set), none
// of the 15 steps touches IER.
TEST_F(ExchangeTest, NoReplyWritesIerInNoWaitStep) {
  machine_.ClearLog();
  const Result r = Exchange(FRAME, 6);
  EXPECT_EQ(r.count, 0);
  int lsrLooks = 0;
  for (const sim::AccessRecord& a : machine_.log()) {
    if (a.kind == sim::Access::PortWrite) {
      EXPECT_NE(a.address, 0x2F8 + Uart::IER) << sim::Describe(a);
    }
    if (a.kind == sim::Access::PortRead && a.address == 0x2F8 + Uart::LSR) ++lsrLooks;
  }
  EXPECT_GE(lsrLooks, 15) << "every step looks at LSR";
}

// Behind a slow timer hook each wait step ends late: the steps are due
// 100 ms after one another, so only the last overrun counts.
TEST_F(ExchangeTest, WaitStepsKeepTheirScheduleWhenEachRunsOver) {
  machine_.waitOverrun = 20 * MILLISECOND;
  const Result r = Exchange(FRAME, 6);
  EXPECT_EQ(r.count, 0);
  EXPECT_GE(r.elapsed, 1520 * MILLISECOND);
  EXPECT_LT(r.elapsed, 1520 * MILLISECOND + FrameTime(FRAME.size()));
}

// An overrun longer than a step: the step due meanwhile is already due
// when the wait comes to it and takes no time (every other step waits and
// runs over), so the wait ends at most one overrun after 1.5 s.
TEST_F(ExchangeTest, WaitStepAlreadyDueDoesNotRunOver) {
  machine_.waitOverrun = 150 * MILLISECOND;
  const Result r = Exchange(FRAME, 6);
  EXPECT_EQ(r.count, 0);
  EXPECT_GE(r.elapsed, 1500 * MILLISECOND);
  EXPECT_LE(r.elapsed, 1650 * MILLISECOND + FrameTime(FRAME.size()));
}

// The slow hook works with interrupts enabled: a reply that comes while it
// holds the processor is taken byte by byte, none lost to an overrun.
TEST_F(ExchangeTest, ReplyDuringTheSlowHookIsTakenAsItComes) {
  machine_.waitOverrun = 20 * MILLISECOND;
  const std::vector<uint8_t> reply = Bytes(12, 0x30);
  peer_->Expect({FRAME.size(), reply, 100 * MILLISECOND});
  const Result r = Exchange(FRAME, 12);
  EXPECT_EQ(r.count, 12);
  EXPECT_EQ(std::vector<uint8_t>(r.area.begin(), r.area.begin() + 12), reply);
  EXPECT_EQ(uart_->overruns(), 0);
  EXPECT_LT(r.elapsed, 120 * MILLISECOND + FrameTime(FRAME.size()));
}

// A slow timer hook behind the BIOS's handler works with interrupts
// enabled: a long reply, some of whose bytes come during its 20 ms on each
// tick, is taken whole, none lost to an overrun.
TEST_F(ExchangeTest, LongReplyBesideASlowHookBehindTheBiosIsTakenWhole) {
  sim::Pit8254& timer = machine_.InstallTimer(3, 65536);
  timer.stallPerTick = 20 * MILLISECOND;
  timer.stallAfterTheBios = true;
  const std::vector<uint8_t> reply = Bytes(200, 0x10);
  peer_->Expect({FRAME.size(), reply});
  const Result r = Exchange(FRAME, 200);
  EXPECT_EQ(r.count, 200);
  EXPECT_EQ(std::vector<uint8_t>(r.area.begin(), r.area.begin() + 200), reply);
  EXPECT_EQ(uart_->overruns(), 0);
}

TEST_F(ExchangeTest, SurplusOfALongReplyIsOverwrittenByTheNext) {
  peer_->Expect({FRAME.size(), {1, 2, 3, 4, 5, 6, 7, 8}});
  peer_->Expect({FRAME.size(), {9, 9, 9, 9, 9, 9}});
  Exchange(FRAME, 6);
  const Result second = Exchange(FRAME, 8);
  EXPECT_EQ(second.count, 6);
  // The second reply was stored from position 0; 7 and 8 still stand behind it.
  EXPECT_EQ(std::vector<uint8_t>(second.area.begin(), second.area.begin() + 8),
            (std::vector<uint8_t>{9, 9, 9, 9, 9, 9, 7, 8}));
}

// The hand-over, step by step, against one 256-byte buffer as the handler
// and TakeReply share it: what lands in the caller's area, the count, and
// what later replies find behind their own bytes (cleared bytes, an earlier
// reply's surplus, what a flood left), over a run of takes.
TEST_F(ExchangeTest, TakeReplyHandsOverAsOneBuffer) {
  struct OneBuffer {
    uint8_t bytes[RECEIVE_BUFFER_SIZE] = {};
    int32_t count = 0;
    void Receive(uint8_t byte) {
      if (count < RECEIVE_BUFFER_SIZE) bytes[count++] = byte;
    }
    int32_t Take(uint8_t* reply, int32_t expected) {
      expected = std::min<int32_t>(expected, RECEIVE_BUFFER_SIZE);
      for (int32_t i = 0; i < expected; ++i) {
        reply[i] = bytes[i];
        bytes[i] = 0;
      }
      const int32_t result = count;
      count = 0;
      return result;
    }
  } model;
  struct Step {
    size_t arriving;
    int32_t expected;
  } steps[] = {{8, 6},   {6, 8},    {0, 8},  {3, 6},  {2, 12},    {300, 256}, {0, 256},
               {20, 4},  {5, 10},   {1, 30}, {0, 30}, {256, 200}, {7, 3},     {0, 260},
               {40, 40}, {10, 300}, {0, 0},  {4, 2},  {0, 256}};
  uint8_t next = 1;
  for (size_t n = 0; n < std::size(steps); ++n) {
    const Step& step = steps[n];
    std::vector<uint8_t> bytes(step.arriving);
    for (uint8_t& byte : bytes) {
      byte = next;
      model.Receive(next);
      next = static_cast<uint8_t>(next % 251 + 1);
    }
    peer_->SendNow(bytes);
    machine_.Advance(static_cast<sim::Nanos>(step.arriving + 2) * uart_->CharacterTime());
    std::vector<uint8_t> area(300, 0xEE), want(300, 0xEE);
    const int32_t count = serial_->TakeReply(area.data(), step.expected);
    EXPECT_EQ(count, model.Take(want.data(), step.expected)) << "step " << n;
    EXPECT_EQ(area, want) << "step " << n;
    EXPECT_EQ(line.receiveCount, 0);
  }
}

// Bytes that wait in the FIFO when the reply is taken over come in while it
// is copied, interrupts on: they end at the buffer's front, as one buffer
// copied with interrupts off would take them after the copy, and the
// earlier reply's surplus stays behind the cleared bytes.
TEST_F(ExchangeTest, BytesThatArriveDuringTheTakeStartTheNextReply) {
  uart_->SetFcrDirect(0x01);
  peer_->SendNow(Bytes(10));
  machine_.Advance(12 * uart_->CharacterTime());
  ASSERT_EQ(line.receiveCount, 10);
  DisableInterrupts();
  peer_->SendNow(Bytes(3, 13));
  machine_.Advance(5 * uart_->CharacterTime());
  ASSERT_EQ(uart_->waiting(), 3u);
  ASSERT_EQ(line.receiveCount, 10);
  std::vector<uint8_t> area(8, 0xEE);
  EXPECT_EQ(serial_->TakeReply(area.data(), 6), 10);
  EXPECT_EQ(area, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0xEE, 0xEE}));
  EXPECT_EQ(uart_->waiting(), 0u);
  EXPECT_EQ(line.receiveCount, 3);
  EXPECT_EQ(std::vector<uint8_t>(line.receiveBuffer, line.receiveBuffer + 10),
            (std::vector<uint8_t>{13, 14, 15, 0, 0, 0, 7, 8, 9, 10}));
  std::vector<uint8_t> next(3, 0xEE);
  EXPECT_EQ(serial_->TakeReply(next.data(), 3), 3);
  EXPECT_EQ(next, (std::vector<uint8_t>{13, 14, 15}));
}

TEST_F(ExchangeTest, FloodFillsTheBufferAndDropsTheRest) {
  peer_->SendNow(Bytes(300));
  machine_.Advance(400 * MILLISECOND);
  EXPECT_EQ(machine_.interruptsTaken(), 300);
  EXPECT_EQ(uart_->overruns(), 0);
  const Result r = Exchange({}, 256);
  EXPECT_EQ(r.count, 256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(r.area[i], static_cast<uint8_t>(1 + i)) << i;
  EXPECT_EQ(machine_.pic().isr(), 0) << "every interrupt got its end of interrupt";
}

// Bytes that come as fast as the handler reads them (an emulator refills
// its FIFO so; here faster still, and the full FIFO drops some): each
// interrupt takes at most a FIFO's worth and makes a new edge for the rest,
// so the line never stalls and other interrupts get their turn.
TEST_F(ExchangeTest, UnpacedBurstIsTakenAFifoAtATime) {
  uart_->SetFcrDirect(0x01);
  machine_.ClearLog();
  for (int i = 0; i < 300; ++i) {
    uart_->ReceiveAt(static_cast<uint8_t>(i), machine_.now() + i * 2 * sim::MICROSECOND);
  }
  machine_.Advance(10 * MILLISECOND);
  EXPECT_EQ(line.receiveCount, 256);
  EXPECT_EQ(uart_->waiting(), 0u);
  int reads = 0, most = 0, interrupts = 0;
  for (const auto& a : machine_.log()) {
    if (a.kind == sim::Access::PortRead && a.address == 0x2F8) ++reads;
    if (a.kind == sim::Access::PortWrite && a.address == Pic::COMMAND) {
      most = std::max(most, reads);
      reads = 0;
      ++interrupts;
    }
  }
  EXPECT_EQ(most, 16);
  EXPECT_GE(interrupts, 300 / 16);
  EXPECT_EQ(machine_.pic().isr(), 0);
  serial_->TakeReply(std::vector<uint8_t>(256).data(), 256);
  peer_->SendNow({0x99});
  machine_.Advance(5 * MILLISECOND);
  EXPECT_EQ(line.receiveCount, 1) << "the line is still alive";
}

TEST_F(ExchangeTest, BytesBeforeTheFirstExchangeComeFirst) {
  peer_->SendNow({0xAA, 0xBB});
  machine_.Advance(10 * MILLISECOND);
  peer_->Expect({FRAME.size(), REPLY});
  const Result r = Exchange(FRAME, 6);
  EXPECT_EQ(r.count, 8);
  EXPECT_GE(r.elapsed, 1500 * MILLISECOND) << "the counts never matched";
  EXPECT_EQ(std::vector<uint8_t>(r.area.begin(), r.area.begin() + 6),
            (std::vector<uint8_t>{0xAA, 0xBB, 0x21, 0x00, 0x02, 0x90}));
}

// Bytes that wait in the receiver when the line opens (a FIFO an earlier
// program left on, or RBR without one) are discarded there, and so are those
// that an emulator held back and hands on one character time apart once the
// receiver is read: the first reply is counted alone and ends its wait at the
// first check.
struct StaleCase {
  const char* name;
  uint8_t fcr;  // 0: no FIFO
  size_t waiting;
  size_t trickling;  // arriving one character time apart as the line opens
};

constexpr sim::Nanos CHARACTER_TIME = 11 * sim::SECOND / 9600;

class StaleBytes : public ExchangeTest, public ::testing::WithParamInterface<StaleCase> {};

TEST_P(StaleBytes, AreDiscardedWhenTheLineOpens) {
  const StaleCase c = GetParam();
  serial_.reset();
  if (c.fcr != 0) uart_->SetFcrDirect(c.fcr);
  for (size_t i = 0; i < c.waiting; ++i) uart_->ReceiveAt(0xE0, machine_.now() + i * MILLISECOND);
  machine_.Advance(20 * MILLISECOND);
  ASSERT_EQ(uart_->waiting(), c.fcr != 0 ? c.waiting : 1u);
  // The first of them once the drain has read what waited.
  const sim::Nanos opens = machine_.now();
  for (size_t i = 0; i < c.trickling; ++i)
    uart_->ReceiveAt(0xE1, opens + 100 * sim::MICROSECOND + i * CHARACTER_TIME);
  line = LineState{};
  machine_.ClearLog();
  serial_ = std::make_unique<Serial>(2);
  EXPECT_EQ(uart_->waiting(), 0u);
  EXPECT_EQ(line.receiveCount, 0);
  // Quiet for two character times after the last byte, and not much longer.
  EXPECT_LT(machine_.now() - opens, (c.trickling + 4) * CHARACTER_TIME + 2 * MILLISECOND);
  peer_->Expect({FRAME.size(), REPLY});
  const Result r = Exchange(FRAME, 6);
  EXPECT_EQ(r.count, 6);
  EXPECT_EQ(std::vector<uint8_t>(r.area.begin(), r.area.begin() + 6), REPLY);
  EXPECT_LT(r.elapsed, 100 * MILLISECOND + FrameTime(FRAME.size()));
}

INSTANTIATE_TEST_SUITE_P(
    LeftInTheReceiver, StaleBytes,
    ::testing::Values(StaleCase{"rbrWithoutFifo", 0x00, 3, 0}, StaleCase{"fifo3", 0xC1, 3, 0},
                      StaleCase{"fifo6", 0xC1, 6, 0}, StaleCase{"fifo16", 0xC1, 16, 0},
                      StaleCase{"fifo16Trigger1", 0x01, 16, 0},
                      // 16 and 20 bytes sent before the start: the FIFO's 14 or 16,
                      // the rest held back by the emulator.
                      StaleCase{"fifo14Trigger14ThenTwoTrickling", 0xC1, 14, 2},
                      StaleCase{"fifo16ThenFourTrickling", 0xC1, 16, 4},
                      StaleCase{"fifo14ThenSixTrickling", 0xC1, 14, 6},
                      StaleCase{"rbrThenFiveTrickling", 0x00, 1, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// A receiver that refills as fast as it is read does not hold the opening:
// the drain stops at its bound of bytes, then the line opens.
TEST_F(ExchangeTest, StaleBytesThatKeepComingAreReadUpToTheBound) {
  serial_.reset();
  uart_->SetFcrDirect(0x01);
  uart_->ReceiveSeries(std::vector<uint8_t>(200, 0xE0), machine_.now(), sim::MICROSECOND);
  machine_.Advance(20 * sim::MICROSECOND);
  machine_.ClearLog();
  serial_ = std::make_unique<Serial>(2);
  size_t reads = 0;
  for (const auto& a : machine_.log()) {
    if (a.kind == sim::Access::SetVector) break;
    if (a.kind == sim::Access::PortRead && a.address == 0x2F8) ++reads;
  }
  EXPECT_EQ(reads, 64u);
  EXPECT_LE(sim::LongestInterruptsOff(machine_.log(), sim::Stretches::OpenedByCli).portAccesses,
            sim::FEW_PORT_ACCESSES)
      << "discarded with interrupts on";
  EXPECT_EQ(serial_->status, 0);
}

// A line that never falls quiet, a byte each character time: the drain ends
// at its bound of quiet checks, about 0.1 s, not when the source stops.
TEST_F(ExchangeTest, StaleBytesThatTrickleOnAreDrainedForABoundedTime) {
  serial_.reset();
  const sim::Nanos opens = machine_.now();
  uart_->ReceiveSeries(std::vector<uint8_t>(1000, 0xE0), opens, CHARACTER_TIME);
  machine_.Advance(CHARACTER_TIME + sim::MICROSECOND);
  serial_ = std::make_unique<Serial>(2);
  EXPECT_EQ(serial_->status, 0);
  EXPECT_GT(machine_.now() - opens, 50 * MILLISECOND);
  EXPECT_LT(machine_.now() - opens, 150 * MILLISECOND);
}

TEST_F(ExchangeTest, EmptyFrameStillRaisesTheModemLines) {
  uart_->SetRegistersDirect(0x1B, 12, 0x01, 0x08);
  machine_.ClearLog();
  serial_->Send(nullptr, 0);
  const std::vector<sim::AccessRecord> expected = {{sim::Access::PortWrite, 0x2FC, 0x0B}};
  EXPECT_EQ(sim::Describe(machine_.log()), sim::Describe(expected));
  EXPECT_TRUE(uart_->transmitted().empty());
}

TEST_F(ExchangeTest, TransmitterThatNeverEmptiesGivesUpTheFrame) {
  uart_->SetTransmitterStuck(true);
  uart_->Write(0, 0x55);  // the holding register now stays full
  machine_.ClearLog();
  const Result r = Exchange(FRAME, 6);
  EXPECT_EQ(machine_.standardOutput(), "TimeOut XMTRSR\r\n");
  EXPECT_TRUE(uart_->transmitted().empty());
  EXPECT_EQ(r.count, 0);
  // 65535 polls of about a microsecond each, then the 15 wait steps.
  EXPECT_LT(r.elapsed, 1500 * MILLISECOND + 70 * MILLISECOND);
  EXPECT_TRUE(machine_.interruptFlag());
  // Send's polls, up to the first wait step's look at LSR (interrupts off).
  size_t polls = 0;
  for (const auto& a : machine_.log()) {
    if (a.kind == sim::Access::InterruptsOff) break;
    if (a.kind == sim::Access::PortRead && a.address == 0x2FD) ++polls;
  }
  EXPECT_EQ(polls, 65535u);
}

TEST_F(ExchangeTest, SlowTransmitterSpendsOneBudgetForTheWholeFrame) {
  // At 300 baud each byte takes 36.7 ms, fewer polls than a budget; the
  // frame's 15 take about eight budgets.
  serial_->SetBaudRate(300);
  const std::vector<uint8_t> frame = Bytes(15);
  machine_.ClearLog();
  serial_->Send(frame.data(), static_cast<int32_t>(frame.size()));
  EXPECT_EQ(machine_.standardOutput(), "TimeOut XMTRSR\r\n");
  size_t polls = 0;
  for (const auto& a : machine_.log()) {
    if (a.kind == sim::Access::PortRead && a.address == 0x2FD &&
        !(a.value & (Uart::LSR_THRE | Uart::LSR_TEMT))) {
      ++polls;
    }
  }
  EXPECT_EQ(polls, 65535u);
  machine_.Advance(FrameTime(15));
  const std::vector<uint8_t>& sent = uart_->transmitted();
  ASSERT_LT(sent.size(), frame.size());
  EXPECT_EQ(sent, std::vector<uint8_t>(frame.begin(), frame.begin() + sent.size()));
}

TEST_F(ExchangeTest, InterruptOurUartDidNotRaiseGoesToTheHandlerBefore) {
  // A second adapter on IRQ4 whose driver had the vector before the line
  // was opened: it takes its byte and sends its own end of interrupt.
  serial_.reset();
  sim::Uart8250& other = *machine_.UartAt(0x3F8);
  other.SetRegistersDirect(0x03, 12, 0x01, 0x08);
  machine_.pic().SetImrDirect(machine_.pic().imr() & static_cast<uint8_t>(~Pic::IRQ4_MASK));
  const FarPointer driver{0x0040, 0x0900};
  int driverCalls = 0;
  machine_.RegisterEntry(driver, [&driverCalls] {
    ++driverCalls;
    ReadPort(0x3FA);
    ReadPort(0x3F8);
    WritePort(Pic::COMMAND, Pic::EOI);
  });
  machine_.SetVectorDirect(Pic::IRQ4_VECTOR, driver);
  serial_ = std::make_unique<Serial>(2);
  machine_.ClearLog();
  other.ReceiveAt(0x42, machine_.now());
  machine_.Advance(MILLISECOND);
  EXPECT_EQ(driverCalls, 1);
  EXPECT_EQ(line.receiveCount, 0);
  EXPECT_EQ(line.transmitterEmpty, 0) << "only our own interrupts set the flag";
  // Our entry reads our IIR only; one end of interrupt, the driver's.
  const std::vector<sim::AccessRecord> handler = {
      {sim::Access::InterruptTaken, 0x0C, 0}, {sim::Access::PortRead, 0x2FA, 0x01},
      {sim::Access::PortRead, 0x3FA, 0x04},   {sim::Access::PortRead, 0x3F8, 0x42},
      {sim::Access::PortWrite, 0x20, 0x20},   {sim::Access::InterruptReturned, 0x0C, 0}};
  EXPECT_EQ(sim::Describe(machine_.log()), sim::Describe(handler));
  EXPECT_EQ(machine_.pic().isr(), 0);
  serial_.reset();
  EXPECT_EQ(machine_.vector(Pic::IRQ4_VECTOR), driver);
  EXPECT_EQ(machine_.pic().imr() & Pic::IRQ4_MASK, 0) << "the driver's line stays unmasked";
}

TEST_F(ExchangeTest, ByteDuringASendIsTakenAtOnce) {
  // Send polls with interrupts enabled: a byte that arrives while the frame
  // goes out is stored by its interrupt before the frame's last byte is
  // written, and nothing of the send runs with interrupts off.
  peer_->SendNow({0x77}, FrameTime(2));
  machine_.ClearLog();
  serial_->Send(FRAME.data(), static_cast<int32_t>(FRAME.size()));
  EXPECT_EQ(line.receiveCount, 1);
  EXPECT_EQ(line.receiveBuffer[0], 0x77);
  const std::vector<sim::AccessRecord>& log = machine_.log();
  const auto interrupt = std::find_if(log.begin(), log.end(), [](const sim::AccessRecord& a) {
    return a.kind == sim::Access::InterruptTaken;
  });
  const auto lastByte = std::find(log.rbegin(), log.rend(),
                                  sim::AccessRecord{sim::Access::PortWrite, 0x2F8, FRAME.back()});
  ASSERT_NE(interrupt, log.end());
  ASSERT_NE(lastByte, log.rend());
  EXPECT_LT(interrupt - log.begin(), log.rend() - lastByte - 1);
  EXPECT_EQ(std::count_if(
                log.begin(), log.end(),
                [](const sim::AccessRecord& a) { return a.kind == sim::Access::InterruptsOff; }),
            0);
}

}  // namespace
