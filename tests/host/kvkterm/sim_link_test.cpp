// The terminal on the far end of a simulated PC's 8250.
#include "tools/kvkterm/line/sim_link.h"

#include <gtest/gtest.h>

#include "platform/uart.h"
#include "tests/host/kvkterm/host_line.h"

namespace kvkterm {
namespace {

constexpr uint16_t COM1 = 0x3F8;

// A PC whose COM1 runs at 9600 baud, 8E1, and a program polling it.
class SimLinkTest : public ::testing::Test {
 protected:
  SimLinkTest()
      : uart(machine.AddUart(COM1, 4)), terminal(ConfigWith({})), link(machine, uart, terminal) {
    uart.SetRegistersDirect(0x03 | Uart::LCR_PARITY_EVEN, 12, 0, Uart::MCR_DTR | Uart::MCR_RTS);
  }

  struct Arrival {
    uint8_t byte;
    sim::Nanos at;
  };

  // Sends `frame` by polling THRE, then listens for `listen` ns after the
  // last byte is out, reading every byte that arrives.
  std::vector<Arrival> Exchange(const std::string& hex, sim::Nanos listen = 400 * MILLISECOND) {
    const Bytes frame = FromHex(hex);
    std::vector<Arrival> arrivals;
    size_t next = 0;
    sim::Nanos end = UINT64_MAX;
    while (machine.now() < end) {
      if (next < frame.size() && (uart.PeekLsr() & Uart::LSR_THRE)) {
        uart.Write(Uart::THR, frame[next++]);
      }
      if (next == frame.size() && end == UINT64_MAX && (uart.PeekLsr() & Uart::LSR_TEMT)) {
        sentAt = machine.now();
        end = sentAt + listen;
      }
      if (uart.PeekLsr() & Uart::LSR_DR) arrivals.push_back({uart.Read(Uart::RBR), machine.now()});
      machine.Advance(50 * MICROSECOND);
    }
    return arrivals;
  }

  static Bytes BytesOf(const std::vector<Arrival>& arrivals) {
    Bytes bytes;
    for (const Arrival& a : arrivals) bytes.push_back(a.byte);
    return bytes;
  }

  sim::Machine machine;
  sim::Uart8250& uart;
  Terminal terminal;
  SimLink link;
  sim::Nanos sentAt = 0;
};

TEST_F(SimLinkTest, ReadSequenceOverTheUart) {
  const size_t replySizes[] = {4, 6, 6, 224, 6, 6};
  for (size_t i = 0; i < READ_SEQUENCE.size(); ++i) {
    const Bytes reply = BytesOf(Exchange(READ_SEQUENCE[i]));
    ASSERT_EQ(reply.size(), replySizes[i]) << i;
    EXPECT_EQ(Lrc(reply.data(), reply.size() - 1), reply.back()) << i;
    EXPECT_EQ(terminal.received()[i].block.bytes, FromHex(READ_SEQUENCE[i])) << i;
  }
  EXPECT_EQ(uart.overruns(), 0);
}

TEST_F(SimLinkTest, ReplyBytesArriveOneCharacterTimeApartAfterTheDelay) {
  const std::vector<Arrival> arrivals = Exchange(REQUEST_ICC);
  ASSERT_EQ(BytesOf(arrivals), FromHex("21 00 02 90 00 B3"));
  const sim::Nanos character = uart.CharacterTime();
  ASSERT_EQ(character, CHARACTER_TIME_9600_8E1);
  // The terminal hears the last stop bit when the UART has sent it; the
  // first reply byte is in 5 ms plus one character later (polling grain 50 us).
  EXPECT_NEAR(static_cast<double>(arrivals[0].at),
              static_cast<double>(sentAt + 5 * MILLISECOND + character), 60e3);
  for (size_t i = 1; i < arrivals.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(arrivals[i].at - arrivals[i - 1].at),
                static_cast<double>(character), 60e3);
  }
}

TEST_F(SimLinkTest, KnobsSetOnTheTerminalActOverTheUart) {
  terminal.faults().rBlockStep = 2;
  EXPECT_EQ(BytesOf(Exchange(REQUEST_ICC)), FromHex("21 81 00 A0"));
  EXPECT_EQ(BytesOf(Exchange(REQUEST_ICC)), FromHex("21 00 02 90 00 B3"));
}

TEST_F(SimLinkTest, StalePartialBlockIsDiscardedWhileTheMachineRuns) {
  Exchange("12 00 06", 150 * MILLISECOND);
  ASSERT_EQ(terminal.events().size(), 1u);
  EXPECT_EQ(terminal.events()[0].kind, EventKind::Fragment);
  EXPECT_EQ(BytesOf(Exchange(REQUEST_ICC)), FromHex("21 00 02 90 00 B3"));
}

TEST(SimLinkLifetime, DestroyedLinkLeavesNoPeerAndNoPendingWork) {
  sim::Machine machine;
  sim::Uart8250& uart = machine.AddUart(COM1, 4);
  Terminal terminal(ConfigWith({}));
  {
    SimLink link(machine, uart, terminal);
    uart.Write(Uart::THR, 0x12);
    machine.Advance(2 * MILLISECOND);  // the byte is out; a stale check is scheduled
  }
  machine.Advance(SECOND);
  EXPECT_EQ(terminal.received().size(), 0u);
  EXPECT_EQ(terminal.events().size(), 0u);  // the check found the link gone
}

}  // namespace
}  // namespace kvkterm
