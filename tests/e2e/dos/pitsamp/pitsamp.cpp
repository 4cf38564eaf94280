// PITSAMP [count]: samples the 8254's channel 0 as the millisecond wait
// does (the BIOS tick, then read-back, status, low byte, high byte), count
// times in a tight loop (default 6000), and then prints one line per
// sample: "TTTT S CCCC", the tick count's low word, the mode (2 or 3) with
// OUT0 (a capital letter when high: 2/3 low, H/T high), and the count, all
// hexadecimal. What the PC's 8254 shows a waiting program, to compare with
// the simulated one.
#include <stdint.h>

#include "platform/bios.h"
#include "platform/dos/channel0.h"
#include "platform/io.h"
#include "platform/program.h"
#include "tests/e2e/dos/common/print.h"

namespace {

constexpr uint16_t MOST_SAMPLES = 6000;

struct Taken {
  uint16_t tick;
  Channel0Sample sample;
};
Taken taken[MOST_SAMPLES];

uint16_t ParseNumber(const char* text) {
  uint16_t value = 0;
  while (*text >= '0' && *text <= '9') value = value * 10 + (*text++ - '0');
  return value;
}

}  // namespace

int16_t ProgramMain(int argc, char** argv) {
  uint16_t count = argc > 1 ? ParseNumber(argv[1]) : MOST_SAMPLES;
  if (count == 0 || count > MOST_SAMPLES) count = MOST_SAMPLES;
  for (uint16_t i = 0; i < count; ++i) {
    taken[i].tick = ReadBiosWord(Bios::TIMER_TICKS);
    taken[i].sample = ReadChannel0();
  }
  for (uint16_t i = 0; i < count; ++i) {
    const Channel0Sample& s = taken[i].sample;
    PrintHex(taken[i].tick, 4);
    Print(s.mode3 ? (s.out ? " T " : " 3 ") : (s.out ? " H " : " 2 "));
    PrintHex(s.count, 4);
    Print("\n");
  }
  return 0;
}
