// Times WaitMilliseconds against the BIOS tick count: WAITMS [count [ms]]
// waits count times ms milliseconds (default 15 x 100) from a tick edge and
// prints the ticks that passed and the time they stand for.
#include <stdint.h>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/io.h"
#include "platform/program.h"

namespace {

uint16_t Length(const char* text) {
  uint16_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

void Print(const char* text) { WriteStandardOutput(text, Length(text)); }

void PrintNumber(uint32_t value) {
  char digits[12];
  char* p = digits + sizeof digits;
  *--p = 0;
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  Print(p);
}

uint16_t ParseNumber(const char* text) {
  uint16_t value = 0;
  while (*text >= '0' && *text <= '9') value = value * 10 + (*text++ - '0');
  return value;
}

}  // namespace

int16_t ProgramMain(int argc, char** argv) {
  uint16_t count = argc > 1 ? ParseNumber(argv[1]) : 15;
  uint16_t ms = argc > 2 ? ParseNumber(argv[2]) : 100;
  uint16_t start = ReadBiosWord(Bios::TIMER_TICKS);
  while (ReadBiosWord(Bios::TIMER_TICKS) == start) {
  }
  start = ReadBiosWord(Bios::TIMER_TICKS);
  for (uint16_t i = 0; i < count; ++i) WaitMilliseconds(ms);
  uint16_t ticks = ReadBiosWord(Bios::TIMER_TICKS) - start;
  Print("waited ");
  PrintNumber(count);
  Print(" x ");
  PrintNumber(ms);
  Print(" ms: ");
  PrintNumber(ticks);
  Print(" ticks = ");
  PrintNumber(ticks * 54925u / 1000u);
  Print(" ms (+0..55)\n");
  return 0;
}
