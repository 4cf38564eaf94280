// The serial line driver on the simulated PC, access by access.
#include "cardread/serial.h"

#include <gtest/gtest.h>

#include "cardread/line_state.h"
#include "platform/sim/machine.h"
#include "scripted_peer.h"

namespace {

using sim::Access;
using sim::AccessRecord;

// These helpers build expected log entries with kind, address and value in the log's own order, so
// a test can spell out a whole access sequence and compare it as text through sim::Describe.
AccessRecord In(uint16_t port, uint8_t value) { return {Access::PortRead, port, value}; }
AccessRecord Out(uint16_t port, uint8_t value) { return {Access::PortWrite, port, value}; }
AccessRecord Bios(uint16_t offset, uint16_t value) { return {Access::BiosRead, offset, value}; }
AccessRecord Cli() { return {Access::InterruptsOff, 0, 0}; }
AccessRecord Sti() { return {Access::InterruptsOn, 0, 0}; }
// Segment in the high word, offset in the low one: F000:E02C becomes 0xF000E02C. The cast comes
// before the shift because a 16-bit segment would otherwise be promoted to a signed int, which
// 0xF000 << 16 does not fit.
uint32_t Packed(FarPointer p) { return static_cast<uint32_t>(p.segment) << 16 | p.offset; }
AccessRecord GetVec(uint8_t n, FarPointer p) { return {Access::GetVector, n, Packed(p)}; }
AccessRecord SetVec(uint8_t n, FarPointer p) { return {Access::SetVector, n, Packed(p)}; }

constexpr uint8_t LCR_BEFORE = 0x07;  // 8N2, so that a line format written shows
constexpr uint8_t MCR_BEFORE = 0x00;
// Binary 1011 1000: bits 3 and 4 are set, so IRQ3 and IRQ4 both start masked and unmasking either
// one changes the value.
constexpr uint8_t IMR_BEFORE = 0xB8;

// A PC with the UART of the case at `base`, listed as COM `port`.
class SerialLine : public ::testing::Test {
 protected:
  // `line` outlives each fixture, so without this reset one test's port would carry over into the
  // next.
  SerialLine() { line = LineState{}; }  // as at program start

  // The UART and the BIOS table entry are set separately, so any base can stand under any COM
  // number. The divisor starts at 96, which makes the driver's 12 visible. None of these direct
  // settings enters the access log, so a test can compare the log from its first entry.
  void SetUpPort(int port, uint16_t base, uint8_t irq, uint8_t ier = 0x00, uint8_t mcr = MCR_BEFORE,
                 uint8_t imr = IMR_BEFORE) {
    uart_ = &machine_.AddUart(base, irq);
    machine_.SetComBase(port, base);
    machine_.SetSerialPortCount(port);
    uart_->SetRegistersDirect(LCR_BEFORE, 0x0060, ier, mcr);
    machine_.pic().SetImrDirect(imr);
  }

  sim::Machine machine_;
  sim::Uart8250* uart_ = nullptr;
};

struct PortCase {
  int port;
  uint16_t base;
  uint8_t irq;
  // The IRQ's bit in the mask register at port 0x21, 1 << irq: 0x10 for IRQ4, 0x08 for IRQ3.
  uint8_t maskBit;
};

// What the line's registers held before: as DOS and DOSBox leave them, as
// QEMU's PC does (OUT2 up), and as another program left them (receive
// interrupt on, modem lines up, the IRQ line unmasked).
struct FoundState {
  // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  uint8_t ier;
  uint8_t mcr;
  bool unmasked;
};

class SerialConstruction : public SerialLine,
                           public ::testing::WithParamInterface<std::tuple<PortCase, FoundState>> {
};

TEST_P(SerialConstruction, OpensAndClosesInTheDocumentedOrder) {
  const auto [c, found] = GetParam();
  // For IRQ3 the unmasked start value is 0xB8 & ~0x08 = 0xB0. Opening then writes the same value
  // back, and closing must leave the line unmasked.
  const uint8_t imrBefore =
      found.unmasked ? static_cast<uint8_t>(IMR_BEFORE & ~c.maskBit) : IMR_BEFORE;
  SetUpPort(c.port, c.base, c.irq, found.ier, found.mcr, imrBefore);
  const FarPointer old0B = machine_.vector(0x0B);
  const FarPointer old0C = machine_.vector(0x0C);
  const uint16_t b = c.base;
  const uint8_t imrOpen = imrBefore & static_cast<uint8_t>(~c.maskBit);
  // Bit 3 is OUT2, which on a PC connects the UART's interrupt output to the IRQ line. A found
  // 0x0B already has it and stays 0x0B.
  const uint8_t mcrOpen = found.mcr | 0x08;
  {
    // The inner scope makes the destructor run at its closing brace. Since the log is cleared just
    // before that, what remains afterwards is the teardown alone.
    Serial serial(static_cast<int16_t>(c.port));
    EXPECT_EQ(serial.status, 0);
    // Where each vector leads is the entry's business (exchange_test.cpp).
    const FarPointer entry0B = machine_.vector(0x0B);
    const FarPointer entry0C = machine_.vector(0x0C);
    EXPECT_FALSE(entry0B == old0B || entry0C == old0C || entry0B == entry0C);
    // Bit 7 of the line control register turns base + 0 and base + 1 into the divisor latch, so
    // interrupts stay off until it is cleared again. Divisor 12 gives 115200 / 12 = 9600 baud, and
    // 0x1B is 8 data bits, even parity, one stop bit. Both vectors are hooked before the UART's
    // interrupt is enabled and the IRQ unmasked, so the first interrupt finds its handler. DTR and
    // RTS (0x03) rise last, when reception is ready.
    const std::vector<AccessRecord> construction = {
        Bios(static_cast<uint16_t>(2 * (c.port - 1)), b),
        Cli(),
        In(b + 3, LCR_BEFORE),
        Out(b + 3, LCR_BEFORE | 0x80),
        Out(b + 0, 0x0C),
        Out(b + 1, 0x00),
        Out(b + 3, LCR_BEFORE),
        Sti(),
        Cli(),
        Out(b + 3, 0x1B),
        Sti(),
        In(b + 5, 0x60),  // nothing received: nothing to discard
        GetVec(0x0B, old0B),
        GetVec(0x0C, old0C),
        In(0x21, imrBefore),
        SetVec(0x0B, entry0B),
        SetVec(0x0C, entry0C),
        Cli(),
        In(b + 4, found.mcr),
        Out(b + 4, mcrOpen),
        In(b + 1, found.ier),
        Out(b + 1, 0x00),
        Out(b + 1, 0x01),
        In(0x21, imrBefore),
        Out(0x21, imrOpen),
        Sti(),
        In(b + 4, mcrOpen),
        Out(b + 4, mcrOpen | 0x03)};
    EXPECT_EQ(sim::Describe(machine_.log()), sim::Describe(construction));
    EXPECT_EQ(machine_.pic().imr(), imrOpen);
    EXPECT_EQ(uart_->ier(), 0x01);
    EXPECT_EQ(uart_->mcr(), mcrOpen | 0x03);
    EXPECT_EQ(uart_->lcr(), 0x1B);
    EXPECT_EQ(uart_->divisor(), 12);
    machine_.ClearLog();
  }
  // Everything as found, but the line's speed and format.
  const std::vector<AccessRecord> teardown = {Cli(),
                                              In(0x21, imrOpen),
                                              Out(0x21, imrBefore),
                                              Out(b + 1, found.ier),
                                              Out(b + 4, found.mcr),
                                              Sti(),
                                              SetVec(0x0B, old0B),
                                              SetVec(0x0C, old0C)};
  EXPECT_EQ(sim::Describe(machine_.log()), sim::Describe(teardown));
  EXPECT_EQ(machine_.pic().imr(), imrBefore);
  EXPECT_EQ(uart_->ier(), found.ier);
  EXPECT_EQ(uart_->mcr(), found.mcr);
  EXPECT_EQ(uart_->lcr(), 0x1B);
  EXPECT_EQ(machine_.vector(0x0B), old0B);
  EXPECT_EQ(machine_.vector(0x0C), old0C);
}

// The IRQ follows the base address, not the COM number.
INSTANTIATE_TEST_SUITE_P(
    IrqByBaseAddress, SerialConstruction,
    ::testing::Combine(::testing::Values(PortCase{1, 0x3F8, 4, 0x10}, PortCase{2, 0x2F8, 3, 0x08},
                                         PortCase{3, 0x3E8, 4, 0x10}, PortCase{4, 0x2E8, 3, 0x08},
                                         PortCase{1, 0x2F8, 3, 0x08}, PortCase{2, 0x3E8, 4, 0x10},
                                         PortCase{3, 0x2A0, 4, 0x10}),
                       ::testing::Values(FoundState{"Clean", 0x00, 0x00, false},
                                         FoundState{"Out2Up", 0x00, 0x08, false},
                                         FoundState{"LeftOn", 0x01, 0x0B, true})),
    [](const auto& info) {
      // The base is part of the name because COM numbers repeat across the cases, and test names
      // must be unique. It prints in decimal: COM3 at 0x2A0 with LeftOn is Com3At672LeftOn.
      const PortCase& c = std::get<0>(info.param);
      return "Com" + std::to_string(c.port) + "At" + std::to_string(c.base) +
             std::get<1>(info.param).name;
    });

TEST_F(SerialLine, AbsentPortTouchesNothing) {
  SetUpPort(2, 0x2F8, 3);
  machine_.SetComBase(3, 0);
  // Ports 0, 5 and -1 are refused before the BIOS table is read. Port 3 is in range, so its entry
  // at offset 2 * (3 - 1) = 4 is read and found to be 0.
  struct {
    int16_t port;
    std::vector<AccessRecord> log;
  } cases[] = {{0, {}}, {5, {}}, {-1, {}}, {3, {Bios(4, 0)}}};
  for (const auto& c : cases) {
    machine_.ClearLog();
    {
      // Destroyed before the log is compared, so closing a port that never opened must make no
      // access either.
      Serial serial(c.port);
      EXPECT_EQ(serial.status, -1) << c.port;
    }
    EXPECT_EQ(sim::Describe(machine_.log()), sim::Describe(c.log)) << "port " << c.port;
  }
  EXPECT_EQ(line.base, 0);
}

TEST_F(SerialLine, BaudRateProgramsTheDivisorLatch) {
  SetUpPort(2, 0x2F8, 3);
  Serial serial(2);
  // The divisor is 115200 / rate, rounded down: 7 baud gives 16457, or 0x4049, which checks that
  // the high byte (0x40) reaches the latch as well as the low one (0x49).
  struct {
    int16_t rate;
    int16_t result;
    uint16_t divisor;
  } cases[] = {{9600, 0, 12}, {19200, 0, 6}, {1200, 0, 96}, {300, 0, 384}, {7, 0, 16457}};
  for (const auto& c : cases) {
    machine_.ClearLog();
    EXPECT_EQ(serial.SetBaudRate(c.rate), c.result);
    const std::vector<AccessRecord> expected = {Cli(),
                                                In(0x2FB, 0x1B),
                                                Out(0x2FB, 0x9B),
                                                Out(0x2F8, static_cast<uint8_t>(c.divisor)),
                                                Out(0x2F9, static_cast<uint8_t>(c.divisor >> 8)),
                                                Out(0x2FB, 0x1B),
                                                Sti()};
    EXPECT_EQ(sim::Describe(machine_.LogFor(0x2F8)), sim::Describe(expected)) << c.rate;
    EXPECT_EQ(uart_->divisor(), c.divisor);
  }
  machine_.ClearLog();
  // A rate of 0 has no divisor and is refused before any port is touched.
  EXPECT_EQ(serial.SetBaudRate(0), -1);
  EXPECT_TRUE(machine_.log().empty());
}

TEST_F(SerialLine, LineFormatWritesTheLineControlRegister) {
  SetUpPort(2, 0x2F8, 3);
  Serial serial(2);
  // The register is parity | (dataBits - 5) | 4 for two stop bits: 0x00, 7, 2 gives 2 | 4 = 0x06.
  // Parity 0x10 is refused because it selects even parity without the enable bit 0x08.
  struct {
    int16_t parity, dataBits, stopBits;
    int16_t result;
    uint8_t lcr;
  } cases[] = {
      {0x18, 8, 1, 0, 0x1B}, {0x00, 7, 2, 0, 0x06}, {0x08, 5, 1, 0, 0x08}, {0x00, 5, 2, 0, 0x04},
      {0x10, 8, 1, -1, 0},   {0x18, 4, 1, -1, 0},   {0x18, 9, 1, -1, 0},   {0x18, 8, 3, -1, 0},
      {0x18, 8, 0, -1, 0},   {0x20, 8, 1, -1, 0},
  };
  for (const auto& c : cases) {
    // Starting from 0x83, with the divisor latch bit up, shows that an accepted format replaces
    // the whole register without reading it, while a refused one leaves 0x83 in place.
    uart_->SetRegistersDirect(0x83, 12, 0x01, 0x0B);
    machine_.ClearLog();
    EXPECT_EQ(serial.SetLineFormat(c.parity, c.dataBits, c.stopBits), c.result);
    std::vector<AccessRecord> expected;
    if (c.result == 0) expected = {Cli(), Out(0x2FB, c.lcr), Sti()};
    EXPECT_EQ(sim::Describe(machine_.log()), sim::Describe(expected));
    EXPECT_EQ(uart_->lcr(), c.result == 0 ? c.lcr : 0x83);
  }
}

TEST_F(SerialLine, SettingsWithoutAPortFail) {
  Serial serial(1);  // no UART and no BIOS entry
  EXPECT_EQ(serial.SetBaudRate(9600), -1);
  EXPECT_EQ(serial.SetLineFormat(0x18, 8, 1), -1);
  // The single entry comes from the constructor. Both setters fail without adding an access.
  EXPECT_EQ(machine_.log().size(), 1u);  // the BIOS table read only
}

}  // namespace
