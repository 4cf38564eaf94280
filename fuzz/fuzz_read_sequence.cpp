// CARDREAD's whole run on the simulated PC against a terminal whose
// replies, lengths and timing come from the fuzz input, on a PC that other
// programs left as the input says (mask, IER, MCR, FIFO, another device's
// driver). Whatever the terminal does, the run ends with exit code 0 or 1
// in bounded time, sends only the six frames in their order, leaves the PC
// as it found it, keeps another device's driver served and leaves kvk.txd,
// when written, in its 16-line shape.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "cardread/line_state.h"
#include "fuzz/busy_pc.h"
#include "fuzz/data_file_shape.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_terminal.h"
#include "fuzz/invariant.h"
#include "platform/program.h"
#include "platform/sim/machine.h"

namespace {

// Bits of the first input byte.
constexpr uint8_t PORT_COUNT_BITS = 0x07;  // 0-4 UARTs in the BIOS table (modulo 5)
constexpr uint8_t PORT_SHIFT = 3;          // 2 bits: COM1-COM4 on the command line
constexpr uint8_t STUCK_TRANSMITTER = 0x20;
constexpr uint8_t NO_HEAP = 0x40;
constexpr uint8_t LEADING_BYTES = 0x80;

constexpr uint16_t STANDARD_BASES[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint8_t IRQ3_VECTOR = 0x0B;
constexpr uint8_t IRQ4_VECTOR = 0x0C;

const std::string TIMEOUT_MESSAGE = "TimeOut XMTRSR\r\n";
const char FILE_NAME[] = "kvk.txd";

// Six steps, SELECT FILE and EJECT ICC each sent at most twice.
constexpr int MOST_FRAMES = 8;
constexpr int FRAME_REPEATS[6] = {1, 1, 2, 1, 2, 1};

// A beginning of 1 2 3 [3] 4 5 [5] 6.
bool InSendingOrder(const std::vector<int>& frames) {
  size_t i = 0;
  for (int number = 1; number <= 6; ++number) {
    int sent = 0;
    while (i < frames.size() && frames[i] == number) {
      ++i;
      ++sent;
    }
    if (sent > FRAME_REPEATS[number - 1]) return false;
    if (sent == 0) break;
  }
  return i == frames.size();
}

bool Sent(const std::vector<int>& frames, int number) {
  for (int f : frames) {
    if (f == number) return true;
  }
  return false;
}

// Each exchange: the frame goes out (or the poll budget of 65535 port
// reads runs out), then at most 15 waits of 100 ms. A margin covers the
// port accesses of start, teardown and the interrupts.
sim::Nanos LongestRun(const sim::Uart8250& uart) {
  const sim::Nanos longestFrame = 15 * uart.CharacterTime();
  const sim::Nanos pollBudget = 65535 * sim::PORT_ACCESS_TIME;
  const sim::Nanos transmit = longestFrame > pollBudget ? longestFrame : pollBudget;
  const sim::Nanos exchange = transmit + 15 * 100 * sim::MILLISECOND;
  return MOST_FRAMES * exchange + 20 * sim::MILLISECOND;
}

// Each exchange looks at the reply first after 100 ms and gives up after
// 15 such waits, so frames end that far apart, give or take the characters
// on the line; the last wait ends the run.
void RequireExchangeTimes(const FuzzTerminal& terminal, const sim::Machine& machine,
                          const sim::Uart8250& uart) {
  const std::vector<sim::Nanos>& ends = terminal.frameEnds();
  const sim::Nanos character = uart.CharacterTime();
  const sim::Nanos margin = 5 * sim::MILLISECOND;
  for (size_t i = 1; i < ends.size(); ++i) {
    const sim::Nanos apart = ends[i] - ends[i - 1];
    Require(apart + 3 * character >= 100 * sim::MILLISECOND, "an exchange shorter than 100 ms");
    Require(apart <= 1500 * sim::MILLISECOND + 17 * character + margin,
            "an exchange longer than 15 waits of 100 ms");
  }
  if (!ends.empty()) {
    Require(machine.now() - ends.back() <= 1500 * sim::MILLISECOND + margin,
            "the last exchange waited longer than 1.5 s");
  }
}

std::string CallerKey() {
  // Eleven characters, and a twelfth that folds them to the built-in 0x62.
  std::string key = "FUZZ-READER";
  uint8_t fold = 0;
  for (char c : key) fold ^= static_cast<uint8_t>(c);
  key += static_cast<char>(fold ^ 0x62);
  return key;
}

int RunCardread(int port) {
  std::string program = "CARDREAD";
  std::string key = CallerKey();
  std::string portText = std::to_string(port);
  char* argv[] = {program.data(), key.data(), portText.data(), nullptr};
  return ProgramMain(3, argv) & 0xFF;
}

bool OnlyBiosRead(const sim::Machine& machine) {
  for (const sim::AccessRecord& r : machine.log()) {
    if (r.kind != sim::Access::BiosRead) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t setup = input.Byte();
  const int portCount = (setup & PORT_COUNT_BITS) % 5;
  const int port = ((setup >> PORT_SHIFT) & 3) + 1;
  const bool stuck = setup & STUCK_TRANSMITTER;
  const bool noHeap = setup & NO_HEAP;

  sim::Machine machine;
  line = LineState{};  // as at program start
  machine.InstallStandardPorts(portCount);
  if (noHeap) machine.heapLimit = 0;

  sim::Uart8250* uart = port <= portCount ? machine.UartAt(STANDARD_BASES[port - 1]) : nullptr;
  BusyPc busyPc(machine, input, uart);
  const FarPointer irq3Vector = machine.vector(IRQ3_VECTOR);
  const FarPointer irq4Vector = machine.vector(IRQ4_VECTOR);
  const uint8_t mask = machine.pic().imr();
  machine.ClearLog();
  const sim::Nanos start = machine.now();
  std::unique_ptr<FuzzTerminal> terminal;
  if (uart) {
    terminal = std::make_unique<FuzzTerminal>(*uart, input);
    uart->SetTransmitterStuck(stuck);
    if (setup & LEADING_BYTES) terminal->SendLeadingBytes();
  }

  const int exitCode = RunCardread(port);

  Require(exitCode == 0 || exitCode == 1, "exit code other than 0 or 1 for a good command line");
  Require(machine.vector(IRQ3_VECTOR) == irq3Vector && machine.vector(IRQ4_VECTOR) == irq4Vector,
          "vectors 0Bh and 0Ch not restored");
  Require(machine.pic().imr() == mask, "8259 mask not restored");
  Require(machine.interruptFlag(), "interrupts left disabled");
  Require(machine.waitsWithInterruptsDisabled == 0, "a wait ran with interrupts disabled");
  Require(sim::LongestInterruptsOff(machine.log(), sim::Stretches::OpenedByCli).portAccesses <=
              sim::FEW_PORT_ACCESSES,
          "interrupts disabled for more than a few port accesses");
  Require(line.receiveCount <= RECEIVE_BUFFER_SIZE, "receive count above 256");
  Require(machine.openFiles().empty(), "a file left open");
  Require(machine.standardError().empty(), "CARDREAD wrote to standard error");
  Require(machine.unattendedGuards == 0 && machine.unattendedGuardsEver == 1,
          "the unattended guard did not live exactly for the run");

  auto file = machine.files().find(FILE_NAME);
  const bool written = file != machine.files().end();
  if (written) RequireDataFileShape(file->second.bytes);
  Require(machine.files().size() <= 1, "CARDREAD wrote a file other than kvk.txd");

  if (!uart) {
    Require(exitCode == 0, "a read on an absent port succeeded");
    Require(OnlyBiosRead(machine), "an absent port led to hardware access");
    Require(!written && machine.standardOutput().empty(), "an absent port led to output");
    Require(machine.now() == start, "an absent port led to waiting");
    busyPc.CheckAfterRun();
    return 0;
  }

  Require(machine.now() - start <= LongestRun(*uart),
          "the read took longer than its exchanges allow");
  Require(!noHeap || !written, "kvk.txd written without a reply copy");
  Require(!noHeap || exitCode == 0, "a read succeeded without a reply copy");

  const std::vector<int>& frames = terminal->frames();
  Require(frames.size() <= MOST_FRAMES, "more than 8 frames sent");
  Require(InSendingOrder(frames), "frames out of order, repeated or unknown");
  if (stuck) {
    // Each exchange of at least RESYNCH and REQUEST ICC gives up once.
    const std::string& out = machine.standardOutput();
    Require(frames.empty(), "a stuck transmitter sent a frame");
    Require(out.size() % TIMEOUT_MESSAGE.size() == 0 && out.size() >= 2 * TIMEOUT_MESSAGE.size() &&
                out.size() <= MOST_FRAMES * TIMEOUT_MESSAGE.size(),
            "not one time-out message per exchange");
    for (size_t i = 0; i < out.size(); i += TIMEOUT_MESSAGE.size()) {
      Require(out.compare(i, TIMEOUT_MESSAGE.size(), TIMEOUT_MESSAGE) == 0,
              "console output other than the time-out message");
    }
    busyPc.CheckAfterRun();
    return 0;
  }
  Require(machine.standardOutput().empty(), "console output with a working transmitter");
  Require(terminal->pendingBytes() == 0, "a frame sent only in part");
  RequireExchangeTimes(*terminal, machine, *uart);
  Require(written == (Sent(frames, 4) && !noHeap), "kvk.txd written exactly when READ BINARY ran");
  if (exitCode == 1) {
    Require(!frames.empty() && frames.back() == 6 && Sent(frames, 5),
            "a successful read without EJECT ICC and RESET CT");
  }
  busyPc.CheckAfterRun();
  return 0;
}
