// POLLPORT: the DOS back end's PollPort against COM1's scratch register
// (base + 7), which reads back what was written: 00 shows no bit, ever, so
// every budget must run out to 0; a value that shows one of the bits must
// cost nothing. Prints one line per check; exit code 0 when all pass, 1
// when one fails, 2 without COM1.
#include <stdint.h>

#include "platform/bios.h"
#include "platform/io.h"
#include "platform/program.h"
#include "tests/e2e/dos/common/print.h"

namespace {

constexpr uint16_t SCRATCH = 7;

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

}  // namespace

int16_t ProgramMain(int, char**) {
  const uint16_t base = ReadBiosWord(Bios::COM_BASE_TABLE);
  if (base == 0) return 2;
  const uint16_t port = static_cast<uint16_t>(base + SCRATCH);
  const uint8_t found = ReadPort(port);
  // Without a register that holds what was written, no row below means anything.
  WritePort(port, 0x00);
  const uint8_t zero = ReadPort(port);
  WritePort(port, 0xFF);
  const bool holds = zero == 0x00 && ReadPort(port) == 0xFF;
  Print(holds ? "ok   " : "FAIL ");
  Print("scratch register holds 00 and FF\n");
  int16_t failures = holds ? 0 : 1;
  for (const PollCase& c : CASES) {
    WritePort(port, c.scratch);
    const uint16_t left = PollPort(port, c.bits, c.budget);
    const bool good = left == c.left;
    Print(good ? "ok   " : "FAIL ");
    Print("scratch ");
    PrintHex(c.scratch, 2);
    Print(" bits ");
    PrintHex(c.bits, 2);
    Print(" budget ");
    PrintNumber(c.budget);
    Print(": ");
    PrintNumber(left);
    Print(" left\n");
    if (!good) ++failures;
  }
  WritePort(port, found);
  return failures ? 1 : 0;
}
