// CPUIO: the DOS back end's inline processor operations (cpu_io.h).
// PollPort against COM1's scratch register (base + 7), which reads back
// what was written: 00 shows no bit, ever, so every budget must run out to
// 0; a value that shows one of the bits must cost nothing. Then the
// interrupt flag: between DisableInterrupts and EnableInterrupts the
// timer's IRQ0 waits in the 8259 and the BIOS tick stays; once enabled, the
// tick moves. Prints one line per check; exit code 0 when all pass, 1 when
// one fails, 2 without COM1.
#include <stdint.h>

#include "platform/bios.h"
#include "platform/interrupts.h"
#include "platform/io.h"
#include "platform/pic.h"
#include "platform/program.h"
#include "tests/e2e/dos/common/print.h"

namespace {

constexpr uint16_t SCRATCH = 7;
constexpr uint8_t IRR_IRQ0 = 0x01;
constexpr uint16_t PIT_CHANNEL0 = 0x40;
constexpr uint16_t PIT_COMMAND = 0x43;
constexpr uint8_t PIT_LATCH_CHANNEL0 = 0x00;
// Eight IRQ0 periods in mode 3, sixteen in mode 2: an emulator's late IRQ0
// comes within a few milliseconds of its period.
constexpr int IRQ0_RELOADS = 16;

struct PollCase {
  uint8_t scratch;
  uint8_t bits;
  uint16_t budget;
  uint16_t left;  // what PollPort must return
};

constexpr PollCase CASES[] = {
    {0x00, 0x60, 1, 0}, {0x00, 0x60, 2, 0}, {0x00, 0xFF, 65535, 0},
    {0x20, 0x60, 1, 1}, {0x40, 0x60, 2, 2}, {0xFF, 0x60, 65535, 65535},
};

int16_t failures = 0;

void Check(bool good, const char* what) {
  Print(good ? "ok   " : "FAIL ");
  Print(what);
  Print("\n");
  if (!good) ++failures;
}

void CheckPolls(uint16_t port) {
  const uint8_t found = ReadPort(port);
  // Without a register that holds what was written, no row means anything.
  WritePort(port, 0x00);
  const uint8_t zero = ReadPort(port);
  WritePort(port, 0xFF);
  Check(zero == 0x00 && ReadPort(port) == 0xFF, "scratch register holds 00 and FF");
  for (const PollCase& c : CASES) {
    WritePort(port, c.scratch);
    const uint16_t left = PollPort(port, c.bits, c.budget);
    Print(left == c.left ? "ok   " : "FAIL ");
    Print("scratch ");
    PrintHex(c.scratch, 2);
    Print(" bits ");
    PrintHex(c.bits, 2);
    Print(" budget ");
    PrintNumber(c.budget);
    Print(": ");
    PrintNumber(left);
    Print(" left\n");
    if (left != c.left) ++failures;
  }
  WritePort(port, found);
}

// Channel 0's count, latched: it rises at each reload, once per IRQ0
// period in mode 2, twice in mode 3.
uint16_t TimerCount() {
  WritePort(PIT_COMMAND, PIT_LATCH_CHANNEL0);
  const uint8_t low = ReadPort(PIT_CHANNEL0);
  return static_cast<uint16_t>(ReadPort(PIT_CHANNEL0) << 8 | low);
}

// Whether done() comes true within `reloads` of channel 0: a bound in the
// PC's own time, whatever its port reads cost (QEMU's take tens of
// nanoseconds, DOSBox's a microsecond) and with interrupts disabled.
template <typename Done>
bool WithinReloads(int reloads, Done done) {
  uint16_t last = TimerCount();
  while (!done()) {
    const uint16_t count = TimerCount();
    if (count > last && --reloads == 0) return false;
    last = count;
  }
  return true;
}

void CheckInterruptFlag() {
  WritePort(Pic::COMMAND, Pic::OCW3_READ_IRR);
  DisableInterrupts();
  const uint16_t tick = ReadBiosWord(Bios::TIMER_TICKS);
  const bool requested =
      WithinReloads(IRQ0_RELOADS, [] { return (ReadPort(Pic::COMMAND) & IRR_IRQ0) != 0; });
  const bool tickStayed = ReadBiosWord(Bios::TIMER_TICKS) == tick;
  EnableInterrupts();
  const bool tickMoved =
      WithinReloads(IRQ0_RELOADS, [tick] { return ReadBiosWord(Bios::TIMER_TICKS) != tick; });
  Check(requested && tickStayed, "interrupts disabled: IRQ0 waits, the tick stays");
  Check(tickMoved, "interrupts enabled: IRQ0 taken, the tick moves");
}

}  // namespace

int16_t ProgramMain(int, char**) {
  const uint16_t base = ReadBiosWord(Bios::COM_BASE_TABLE);
  if (base == 0) return 2;
  CheckPolls(static_cast<uint16_t>(base + SCRATCH));
  CheckInterruptFlag();
  return failures ? 1 : 0;
}
