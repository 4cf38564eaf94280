// CARDREAD's whole run on the simulated PC against a terminal whose
// replies, lengths and timing come from the fuzz input, on a PC that other
// programs left as the input says (mask, IER, MCR, FIFO, another device's
// driver). Whatever the terminal does, the run ends with exit code 0 or 1
// in bounded time, sends only the six frames in their order, leaves the PC
// as it found it, keeps another device's driver served and leaves kvk.txd,
// when written, in its 16-line shape; a record that CARDREAD_LOG asks for
// tells the step of the last frame and the run's outcome.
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
constexpr uint8_t PORT_COUNT_BITS = 0x07;  // 0-4 UARTs in the BIOS table; 5-7 as 0-2, recorded
constexpr uint8_t FIRST_RECORDED = 5;      // from here on CARDREAD_LOG names RECORD_NAME
constexpr uint8_t PORT_SHIFT = 3;          // 2 bits: COM1-COM4 on the command line
constexpr uint8_t STUCK_TRANSMITTER = 0x20;
constexpr uint8_t NO_HEAP = 0x40;
constexpr uint8_t LEADING_BYTES = 0x80;

constexpr uint16_t STANDARD_BASES[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint8_t IRQ3_VECTOR = 0x0B;
constexpr uint8_t IRQ4_VECTOR = 0x0C;

const std::string TIMEOUT_MESSAGE = "TimeOut XMTRSR\r\n";
const char FILE_NAME[] = "kvk.txd";
const char RECORD_NAME[] = "C:\\RUN.LOG";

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

// The record's line: the nine keys in order, each value from its table or
// a number; the step of the last frame that went out, "read" exactly for
// exit code 1, "transmitter" for a stuck one, the frames sent again.
void RequireRecord(const std::string& record, int exitCode, int port,
                   const std::vector<int>& frames, bool absent, bool stuck, bool noHeap) {
  static const char* const KEYS[] = {"date",   "time", "port", "exit",  "step",
                                     "reason", "sw",   "dos",  "resent"};
  static const char* const STEP_OF_FRAME[] = {
      "", "RESYNCH", "REQUEST-ICC", "SELECT-FILE", "READ-BINARY", "EJECT-ICC", "RESET-CT"};
  Require(record.size() > 2 && record.find('\n') == record.size() - 1 &&
              record.compare(record.size() - 2, 2, "\r\n") == 0,
          "the record is not one CR LF line");
  std::vector<std::string> values;
  size_t at = 0;
  for (const char* key : KEYS) {
    const std::string prefix = std::string(key) + "=";
    Require(record.compare(at, prefix.size(), prefix) == 0, "the record's keys not in their order");
    at += prefix.size();
    const size_t end = record.find_first_of(" \r", at);
    values.push_back(record.substr(at, end - at));
    at = end + 1;
  }
  Require(at == record.size() - 1, "the record holds more than its nine fields");
  const std::string &step = values[4], &reason = values[5];
  Require(values[2] == std::to_string(port) && values[3] == std::to_string(exitCode),
          "the record's port or exit code is not the run's");
  Require((reason == "read") == (exitCode == 1),
          "the record's reason \"read\" without exit code 1");
  Require((values[6] != "-") == (reason == "status") && values[7] == "-",
          "a status word without reason \"status\", or a DOS error code");
  if (absent) {
    Require(step == "PORT-ABSENT" && reason == "no-port", "an absent port recorded otherwise");
    return;
  }
  if (stuck) {
    Require(reason == "transmitter", "a stuck transmitter recorded otherwise");
    return;
  }
  Require(!frames.empty() && step == STEP_OF_FRAME[frames.back()],
          "the record's step is not the last frame's");
  Require(values[8] == std::to_string(frames.size() - frames.back()),
          "the record's resends are not the frames sent twice");
  if (noHeap && step == "READ-BINARY") Require(reason == "no-memory", "no heap recorded otherwise");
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
  const int portCount = (setup & PORT_COUNT_BITS) % FIRST_RECORDED;
  const bool recorded = (setup & PORT_COUNT_BITS) >= FIRST_RECORDED;
  const int port = ((setup >> PORT_SHIFT) & 3) + 1;
  const bool stuck = setup & STUCK_TRANSMITTER;
  const bool noHeap = setup & NO_HEAP;

  sim::Machine machine;
  line = LineState{};  // as at program start
  machine.InstallStandardPorts(portCount);
  if (noHeap) machine.heapLimit = 0;
  if (recorded) machine.environment()["CARDREAD_LOG"] = RECORD_NAME;

  sim::Uart8250* uart = port <= portCount ? machine.UartAt(STANDARD_BASES[port - 1]) : nullptr;
  BusyPc busyPc(machine, input, uart);
  const FarPointer irq3Vector = machine.vector(IRQ3_VECTOR);
  const FarPointer irq4Vector = machine.vector(IRQ4_VECTOR);
  const uint8_t mask = machine.pic().imr();
  machine.ClearLog();
  machine.keepLog = !uart;  // only an absent port's run is checked access by access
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
  // The record has a guard of its own.
  Require(machine.unattendedGuards == 0 && machine.unattendedGuardsEver == 1 + recorded,
          "the unattended guard did not live exactly for the run");

  auto file = machine.files().find(FILE_NAME);
  const bool written = file != machine.files().end();
  if (written) RequireDataFileShape(file->second.bytes);
  Require(machine.files().size() <= 1u + recorded, "CARDREAD wrote a file other than kvk.txd");
  if (recorded) {
    Require(machine.files().count(RECORD_NAME) == 1, "no record");
    RequireRecord(machine.files()[RECORD_NAME].bytes, exitCode, port,
                  terminal ? terminal->frames() : std::vector<int>{}, !uart, stuck, noHeap);
  }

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
