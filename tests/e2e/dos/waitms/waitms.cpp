// Times WaitMilliseconds against the BIOS tick count: WAITMS [count [ms [S]]]
// waits count times ms milliseconds (default 15 x 100) from a tick edge and
// prints the ticks that passed and the time they stand for. With S, a slow
// timer interrupt handler (33 ms on each IRQ0, then the BIOS's) delays the
// wait's samples past the timer's wraps.
#include <stdint.h>

#include "platform/bios.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/interrupts.h"
#include "platform/io.h"
#include "platform/program.h"
#include "tests/e2e/dos/common/print.h"

namespace {

uint16_t CodeSegmentOf() {
  uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

uint16_t ParseNumber(const char* text) {
  uint16_t value = 0;
  while (*text >= '0' && *text <= '9') value = value * 10 + (*text++ - '0');
  return value;
}

}  // namespace

extern "C" {
FarPointer biosTimer;
void SlowTimer();
}

// Spins until 40000 clocks (33.5 ms) have passed on the timer's channel 2,
// then goes on to the BIOS's handler. Channel 2 has its own latch, so the
// spin does not disturb a read of channel 0 that it interrupts.
asm(R"(
        .code16
        .pushsection .text.SlowTimer, "ax"
        .globl  SlowTimer
SlowTimer:
        pushl   %eax
        pushl   %ebx
        pushl   %ecx
        xorl    %ebx, %ebx
        movb    $0x80, %al
        outb    %al, $0x43
        inb     $0x42, %al
        movb    %al, %cl
        inb     $0x42, %al
        movb    %al, %ch
1:      movb    $0x80, %al
        outb    %al, $0x43
        inb     $0x42, %al
        movb    %al, %ah
        inb     $0x42, %al
        xchgb   %al, %ah
        subw    %ax, %cx
        movzwl  %cx, %ecx
        addl    %ecx, %ebx
        movw    %ax, %cx
        cmpl    $40000, %ebx
        jb      1b
        popl    %ecx
        popl    %ebx
        popl    %eax
        ljmpw   *%cs:biosTimer
        .popsection
        .code16gcc
)");

int16_t ProgramMain(int argc, char** argv) {
  uint16_t count = argc > 1 ? ParseNumber(argv[1]) : 15;
  uint16_t ms = argc > 2 ? ParseNumber(argv[2]) : 100;
  bool slow = argc > 3 && argv[3][0] == 'S';
  constexpr uint8_t TIMER_VECTOR = 0x08;
  uint8_t speaker = ReadPort(0x61);
  if (slow) {
    // Channel 2: mode 2, count 65536, gate on, speaker off.
    WritePort(0x43, 0xB4);
    WritePort(0x42, 0);
    WritePort(0x42, 0);
    WritePort(0x61, static_cast<uint8_t>((speaker & ~0x02) | 0x01));
    biosTimer = GetInterruptVector(TIMER_VECTOR);
    SetInterruptVector(
        TIMER_VECTOR,
        FarPointer{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(SlowTimer)), CodeSegmentOf()});
  }
  uint16_t start = ReadBiosWord(Bios::TIMER_TICKS);
  while (ReadBiosWord(Bios::TIMER_TICKS) == start) {
  }
  start = ReadBiosWord(Bios::TIMER_TICKS);
  for (uint16_t i = 0; i < count; ++i) WaitMilliseconds(ms);
  uint16_t ticks = ReadBiosWord(Bios::TIMER_TICKS) - start;
  if (slow) {
    SetInterruptVector(TIMER_VECTOR, biosTimer);
    WritePort(0x61, speaker);
  }
  Print("waited ");
  PrintNumber(count);
  Print(" x ");
  PrintNumber(ms);
  Print(" ms: ");
  PrintNumber(ticks);
  Print(" ticks = ");
  PrintNumber(ticks * 54925u / 1000u);
  Print(" ms (+0..55)");
  Print(slow ? " with slow IRQ0\n" : "\n");
  return 0;
}
