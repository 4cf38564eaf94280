#include "cardread/serial.h"

#include "cardread/line_state.h"
#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/interrupts.h"
#include "platform/io.h"
#include "platform/pic.h"
#include "platform/uart.h"

LineState line;

namespace {

constexpr int16_t LINE_RATE = 9600;
constexpr uint16_t TRANSMIT_POLL_BUDGET = 65535;
constexpr uint16_t WAIT_STEP_MS = 100;
constexpr int WAIT_STEPS = 15;

constexpr char TRANSMIT_TIMEOUT[] = "TimeOut XMTRSR\n";

// A whole 16550 FIFO: the most bytes one interrupt takes.
constexpr uint8_t BYTES_PER_INTERRUPT = 16;
// The line counts as quiet once no byte has come for this long: two
// character times at 9600 baud 8E1 (11 bits, 1.15 ms each), rounded up to
// the millisecond wait's unit.
constexpr uint16_t QUIET_MS = 3;
// Bounds of the drain, for a source that never falls quiet: about 64
// character times of bytes at 9600 baud, and at most this many quiet checks
// (a byte or more read before each), about 0.1 s.
constexpr uint8_t STALE_BYTES_MOST = 64;
constexpr uint8_t QUIET_CHECKS_MOST = 32;

uint16_t Register(uint16_t offset) { return static_cast<uint16_t>(line.base + offset); }

// COM2 and COM4 adapters are jumpered to IRQ3; everything else to IRQ4.
int16_t IrqForBase(uint16_t base) { return (base == 0x2F8 || base == 0x2E8) ? 3 : 4; }

uint8_t MaskBit(int16_t irq) { return irq == 3 ? Pic::IRQ3_MASK : Pic::IRQ4_MASK; }

// With interrupts disabled. The UART's receive interrupt off, then on: its
// output falls, and rises again if received data stands as an interrupt
// (a 16550 below its trigger level: at its character time-out), an edge
// the 8259 sees.
void RaiseReceiveEdge() {
  WritePort(Register(Uart::IER), 0x00);
  WritePort(Register(Uart::IER), Uart::IER_RDA);
}

// The line that Start opened and that is not torn down yet.
Serial* openLine = nullptr;

uint16_t transmitTimeouts = 0;

}  // namespace

Serial::Serial(int16_t port) : status(-1) {
  if (SelectPort(port) != 0) return;
  SetBaudRate(LINE_RATE);
  SetLineFormat(Uart::LCR_PARITY_EVEN, 8, 1);
  DiscardStaleBytes();
  Start();
  status = 0;
}

Serial::~Serial() {
  if (openLine == this) TearDownOpenLine();  // else Start never ran: nothing to undo
}

uint16_t TransmitTimeouts() { return transmitTimeouts; }

void TearDownOpenLine() {
  Serial* const serial = openLine;
  if (serial == nullptr) return;
  openLine = nullptr;
  serial->CloseLine();
  serial->RestoreVectors();
}

int16_t Serial::SelectPort(int16_t port) {
  if (port < 1 || port > Bios::COM_PORT_COUNT) return -1;
  const uint16_t base = ReadBiosWord(static_cast<uint16_t>(Bios::COM_BASE_TABLE + 2 * (port - 1)));
  if (base == 0) return -1;
  line.base = base;
  return 0;
}

int16_t Serial::SetBaudRate(int16_t rate) {
  if (rate == 0) return -1;
  const uint16_t divisor = static_cast<uint16_t>(static_cast<int32_t>(Uart::DIVISOR_CLOCK) / rate);
  if (line.base == 0) return -1;
  DisableInterrupts();
  const uint8_t lcr = ReadPort(Register(Uart::LCR));
  WritePort(Register(Uart::LCR), lcr | Uart::LCR_DLAB);
  WritePort(Register(Uart::DLL), static_cast<uint8_t>(divisor));
  WritePort(Register(Uart::DLM), static_cast<uint8_t>(divisor >> 8));
  WritePort(Register(Uart::LCR), lcr);  // DLAB back as it was
  EnableInterrupts();
  return 0;
}

int16_t Serial::SetLineFormat(int16_t parity, int16_t dataBits, int16_t stopBits) {
  if (line.base == 0 || dataBits < 5 || dataBits > 8 || (stopBits != 1 && stopBits != 2) ||
      (parity != Uart::LCR_PARITY_NONE && parity != Uart::LCR_PARITY_ODD &&
       parity != Uart::LCR_PARITY_EVEN)) {
    return -1;
  }
  const uint8_t format =
      static_cast<uint8_t>((dataBits - 5) | (stopBits == 2 ? Uart::LCR_STOP_BITS : 0) | parity);
  DisableInterrupts();
  WritePort(Register(Uart::LCR), format);  // also clears DLAB, break and stick parity
  EnableInterrupts();
  return 0;
}

// What the receiver still holds from before the line opened (a 16550 FIFO
// that an earlier program left on, or RBR): bytes at another speed or a
// peer's chatter. Counted into the first reply they would make its count
// miss, and that exchange would wait its whole 1.5 s. An emulator on a
// host's port (and DOSBox) keeps what the FIFO could not take and hands it
// on one character time apart once the FIFO is read: so the drain goes on
// until the line has been quiet for two character times, not only until
// the FIFO is empty. A receiver found empty ends it at once. Bounded in
// bytes and in checks, so that a source that refills as fast as it is read
// cannot hold the PC here. Before the vectors are ours, so that no handler
// of ours stores them meanwhile.
void Serial::DiscardStaleBytes() {
  uint8_t bytes = 0;
  for (uint8_t checks = 0; checks < QUIET_CHECKS_MOST; ++checks) {
    while (bytes < STALE_BYTES_MOST && (ReadPort(Register(Uart::LSR)) & Uart::LSR_DR)) {
      ReadPort(Register(Uart::RBR));
      ++bytes;
    }
    // Nothing waiting at all: nothing was held back either, and a clean
    // open pays no wait.
    if (bytes == 0 || bytes == STALE_BYTES_MOST) return;
    WaitMilliseconds(QUIET_MS);
    if ((ReadPort(Register(Uart::LSR)) & Uart::LSR_DR) == 0) return;
  }
}

void Serial::Start() {
  openLine = this;
  line.receiveLimit = RECEIVE_BUFFER_SIZE;
  InstallHandler();
  OpenLine();
}

void Serial::InstallHandler() {
  line.savedIrq3Vector = GetInterruptVector(Pic::IRQ3_VECTOR);
  line.savedIrq4Vector = GetInterruptVector(Pic::IRQ4_VECTOR);
  // Both lines lead to the handler, whichever the adapter uses; the entry
  // gives each interrupt exactly one end of interrupt. On the other device's
  // line (the one the base address does not name), what our UART did not
  // raise, and what it did too (that device's interrupt may have come while
  // our byte waited), goes on to that device's handler, which ends it. On
  // our own line, if it is unmasked already, another program's driver has a
  // device on it, which may have had a byte at the same moment (the line
  // rose once for both): after ours, its handler is called with our level
  // still in service and sends the end of interrupt; the entry ends the
  // level itself if that went down the chain to a BIOS handler that did
  // not. A line nobody unmasked is ours alone: the entry ends each
  // interrupt. On our own line an interrupt that our UART did not raise
  // takes the same way, since behind it is, at the end of the chain, only
  // the BIOS's handler, which may end nothing (DOSBox's is a bare IRET) or
  // mask the line.
  const uint8_t imr = ReadPort(Pic::IMR);
  const uint16_t iir = Register(Uart::IIR);
  const int16_t irq = IrqForBase(line.base);
  const AfterOurs own = (imr & MaskBit(irq)) ? AfterOurs::End : AfterOurs::PreviousThenEnd;
  SetInterruptVector(Pic::IRQ3_VECTOR,
                     ReceiveInterruptEntry(Pic::IRQ3_VECTOR, iir, line.savedIrq3Vector,
                                           irq == 3 ? own : AfterOurs::OnToPrevious));
  SetInterruptVector(Pic::IRQ4_VECTOR,
                     ReceiveInterruptEntry(Pic::IRQ4_VECTOR, iir, line.savedIrq4Vector,
                                           irq == 4 ? own : AfterOurs::OnToPrevious));
}

void Serial::RestoreVectors() {
  SetInterruptVector(Pic::IRQ3_VECTOR, line.savedIrq3Vector);
  SetInterruptVector(Pic::IRQ4_VECTOR, line.savedIrq4Vector);
}

void Serial::OpenLine() {
  EnableIrq(IrqForBase(line.base));
  const uint8_t mcr = ReadPort(Register(Uart::MCR));
  WritePort(Register(Uart::MCR), mcr | Uart::MCR_DTR | Uart::MCR_RTS);
}

void Serial::CloseLine() { DisableIrq(IrqForBase(line.base)); }

// Everything it changes is read first, for DisableIrq to put back.
void Serial::EnableIrq(int16_t irq) {
  DisableInterrupts();
  const uint8_t mcr = ReadPort(Register(Uart::MCR));
  line.foundMcr = mcr;
  WritePort(Register(Uart::MCR), mcr | Uart::MCR_OUT2);
  line.foundIer = ReadPort(Register(Uart::IER));
  // A condition that someone left pending holds the UART's output up, and
  // the 8259 would never see it rise.
  RaiseReceiveEdge();
  const uint8_t imr = ReadPort(Pic::IMR);
  line.foundMaskBit = imr & MaskBit(irq);
  WritePort(Pic::IMR, imr & static_cast<uint8_t>(~MaskBit(irq)));
  EnableInterrupts();
}

// Puts the line's mask bit, IER and MCR back as EnableIrq found them (DTR
// and RTS drop unless they were up before). A line that was unmasked stays
// unmasked: another device's interrupts that come before the vectors are
// back reach its handler through our entry.
void Serial::DisableIrq(int16_t irq) {
  DisableInterrupts();
  const uint8_t imr = ReadPort(Pic::IMR);
  WritePort(Pic::IMR, static_cast<uint8_t>((imr & ~MaskBit(irq)) | line.foundMaskBit));
  WritePort(Register(Uart::IER), line.foundIer);
  WritePort(Register(Uart::MCR), line.foundMcr);
  EnableInterrupts();
}

// Polled with interrupts enabled, so that another device's driver and the
// timer are served while a frame goes out (17 ms for 15 bytes at 9600 baud,
// 65 ms for a dead transmitter's budget). Nothing needs them off: THR is
// written here alone, and THRE and TEMT stay set until it is, whoever reads
// LSR in between; a read clears only the error bits, which neither this loop
// nor the receive handler looks at. A byte that arrives meanwhile is stored
// at once, and its interrupt sets the transmitter-empty flag as LSR shows it.
int32_t Serial::Send(const uint8_t* data, int32_t length) {
  uint16_t budget = TRANSMIT_POLL_BUDGET;
  WritePort(Register(Uart::MCR), Uart::MCR_OUT2 | Uart::MCR_RTS | Uart::MCR_DTR);
  for (int32_t i = 0; i < length; ++i) {
    budget = PollPort(Register(Uart::LSR), Uart::LSR_THRE | Uart::LSR_TEMT, budget);
    if (budget == 0) {
      // A transmitter that never empties must not hold the PC: give up the frame.
      WriteStandardOutput(TRANSMIT_TIMEOUT, sizeof TRANSMIT_TIMEOUT - 1);
      ++transmitTimeouts;
      return 0;
    }
    WritePort(Register(Uart::THR), data[i]);
  }
  return 0;
}

int32_t Serial::Exchange(const uint8_t* frame, int32_t frameLength, uint8_t* reply,
                         int32_t expectedLength) {
  Send(frame, frameLength);
  // Each step is due 100 ms after the one before it, not after its own
  // start: one that an interrupt handler held up shortens the next, so a
  // slow timer hook cannot add up overruns.
  StartStopwatch();
  for (int step = 1; step <= WAIT_STEPS; ++step) {
    WaitUntilElapsed(static_cast<uint16_t>(step * WAIT_STEP_MS));
    // Data that waits now and that no interrupt took can hold our UART's
    // output up for good: on an edge-triggered line, when it came while
    // another driver on the line was at work, or when an 8259 lost the
    // edge. Off and on makes a new edge, and the interrupt that follows
    // takes the data (a 16550 below its trigger level: at its character
    // time-out, within this step), not always before the look below, which
    // then waits a step more. With the flag off, so that a
    // request that a byte just arriving raised is not taken while the
    // output is down.
    DisableInterrupts();
    if (ReadPort(Register(Uart::LSR)) & Uart::LSR_DR) RaiseReceiveEdge();
    EnableInterrupts();
    // Only an exact count ends the wait early; a longer reply waits it out.
    if (line.transmitterEmpty != 0 && line.receiveCount == expectedLength) {
      line.transmitterEmpty = 0;
      break;
    }
  }
  return TakeReply(reply, expectedLength);
}

// Hands over the reply with interrupts off only for a few instructions at a
// time: what arrives while the buffer is copied and cleared is stored behind
// it, then moved to its front, and the count and limit are put back once
// nothing more has come; each byte ends where one buffer, copied with
// interrupts off, would have it.
int32_t Serial::TakeReply(uint8_t* reply, int32_t expectedLength) {
  if (expectedLength > RECEIVE_BUFFER_SIZE) expectedLength = RECEIVE_BUFFER_SIZE;
  DisableInterrupts();
  const uint16_t count = line.receiveCount;
  line.receiveCount = RECEIVE_BUFFER_SIZE;
  line.receiveLimit = 2 * RECEIVE_BUFFER_SIZE;
  EnableInterrupts();
  for (int32_t i = 0; i < expectedLength; ++i) {
    reply[i] = line.receiveBuffer[i];
    line.receiveBuffer[i] = 0;
  }
  uint16_t moved = RECEIVE_BUFFER_SIZE;
  for (;;) {
    DisableInterrupts();
    const uint16_t arrived = line.receiveCount;
    if (arrived == moved) break;
    EnableInterrupts();
    for (; moved != arrived; ++moved)
      line.receiveBuffer[moved - RECEIVE_BUFFER_SIZE] = line.receiveBuffer[moved];
  }
  line.receiveCount = static_cast<uint16_t>(moved - RECEIVE_BUFFER_SIZE);
  line.receiveLimit = RECEIVE_BUFFER_SIZE;
  EnableInterrupts();
  return count;
}

// Runs with interrupts disabled, from the platform's entry: on the other
// device's line once it found our UART with an interrupt pending, on our
// own line at every interrupt (whatever IIR says, LSR decides here); the
// entry then ends the interrupt.
//
// The PC's 8259 sees an IRQ only when its line rises, and the UART holds its
// output up for as long as data waits: in a FIFO that an earlier program left
// on (at any trigger level, or below it until the character time-out), or
// bytes that piled up while interrupts were off. A handler that left one
// byte behind would never be called again, so this one takes every waiting
// byte, while LSR says data ready. A source that refills the FIFO as fast as
// it is read (an emulator does) could hold it here for good, so one
// interrupt takes at most a FIFO's worth, which lets the timer and the
// keyboard in between. If data still waits then, turning the UART's
// interrupt off and on lowers its output and raises it again at once when
// the FIFO holds its trigger level (without FIFO: any byte); a 16550 with
// fewer bytes raises it only at its character time-out, four character
// times later. Either is a new edge, which the 8259 delivers once this
// interrupt has ended, so the line does not stall. At 9600 baud without FIFO only one byte can ever
// wait, and the cap is never reached.
void ReceiveInterrupt() {
  const uint16_t base = line.base;
  uint8_t status = ReadPort(static_cast<uint16_t>(base + Uart::LSR));
  for (uint8_t taken = 0; status & Uart::LSR_DR;) {
    const uint8_t byte = ReadPort(static_cast<uint16_t>(base + Uart::RBR));
    const uint16_t count = line.receiveCount;
    if (count < line.receiveLimit) {  // a full buffer drops the byte
      line.receiveBuffer[count] = byte;
      line.receiveCount = static_cast<uint16_t>(count + 1);
    }
    status = ReadPort(static_cast<uint16_t>(base + Uart::LSR));
    if (++taken == BYTES_PER_INTERRUPT) {
      if (status & Uart::LSR_DR) RaiseReceiveEdge();
      break;
    }
  }
  line.transmitterEmpty = status & Uart::LSR_TEMT;
}
