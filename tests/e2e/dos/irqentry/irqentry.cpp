// Checks the receive interrupt entry: first through a software interrupt
// from a foreground with odd SS, ESP, ES, FS, GS and DF, then as the handler
// of the timer's IRQ0 while the foreground computes in registers, then the
// way on to the previous handler when "our UART" has nothing pending, and
// after the handler on a vector that passes on; then IRQ0 on a line ours
// alone with our UART idle: the entry ends each interrupt itself. The
// 8259's mask register stands in for the UART's IIR: its bit 0 reads clear
// (an interrupt pending) while the timer is unmasked, set while it is masked.
// Prints one line per check and ends with exit code 0 when all pass, else 1.
#include <stdint.h>

#include "platform/console.h"
#include "platform/interrupts.h"
#include "platform/io.h"
#include "platform/pic.h"
#include "platform/program.h"
#include "tests/e2e/dos/common/print.h"

namespace {

constexpr uint8_t PROBE_VECTOR = 0x60;  // free for user programs
constexpr uint8_t TIMER_VECTOR = 0x08;  // IRQ0
constexpr uint16_t TIMER_INTERRUPTS = 20;

int failures = 0;

void Check(bool good, const char* what, const char* more = "") {
  Print(good ? "ok   " : "FAIL ");
  Print(what);
  Print(more);
  Print("\n");
  if (!good) ++failures;
}

uint16_t Segment(int which) {
  uint16_t value = 0;
  switch (which) {
    case 0:
      asm volatile("movw %%cs, %0" : "=r"(value));
      break;
    case 1:
      asm volatile("movw %%ds, %0" : "=r"(value));
      break;
    case 2:
      asm volatile("movw %%es, %0" : "=r"(value));
      break;
    case 3:
      asm volatile("movw %%ss, %0" : "=r"(value));
      break;
  }
  return value;
}

}  // namespace

// What the handler saw, and what the foreground had after the interrupt.
extern "C" {
volatile uint16_t handlerCalls;
volatile uint16_t handlerSegments[4];  // CS, DS, ES, SS
volatile uint32_t handlerEsp;
volatile uint32_t handlerFlags;
volatile bool hardwareMode;

uint32_t probeRegisters[8];  // EAX EBX ECX EDX ESI EDI EBP ESP after the interrupt
uint16_t probeSegments[4];   // ES FS GS SS after the interrupt
uint32_t probeFlags;
uint16_t probeSavedSp;
void SoftwareInterruptProbe();

// The previous handler of the chain check: what it was given.
volatile uint16_t chainCalls;
uint16_t chainAx, chainDx, chainSp, chainSs;
uint16_t chainForegroundSp;
void ChainTarget();
void ChainProbe();
}

void ReceiveInterrupt() {
  ++handlerCalls;
  for (int i = 0; i < 4; ++i) handlerSegments[i] = Segment(i);
  uint32_t esp, flags;
  asm volatile("movl %%esp, %0\n\tpushfl\n\tpopl %1" : "=r"(esp), "=r"(flags));
  handlerEsp = esp;
  handlerFlags = flags;
  // Handlers may use FS and GS (ReadBiosByte does): the entry must restore them.
  asm volatile("movw %0, %%fs\n\tmovw %0, %%gs" : : "r"(static_cast<uint16_t>(0x4321)));
}

// The foreground of the software check: every register set to a pattern,
// SS:SP moved to the same stack through SS - 1, ESP's high half set, DF set.
asm(R"(
        .code16
        .pushsection .text.SoftwareInterruptProbe, "ax"
        .globl  SoftwareInterruptProbe
SoftwareInterruptProbe:
        pushal
        pushw   %es
        pushw   %fs
        pushw   %gs
        movw    %sp, probeSavedSp
        movw    %ss, %ax
        decw    %ax
        movw    %ax, %ss
        addw    $16, %sp
        orl     $0xABCD0000, %esp
        movw    $0x1111, %ax
        movw    %ax, %es
        movw    $0x2222, %ax
        movw    %ax, %fs
        movw    $0x3333, %ax
        movw    %ax, %gs
        movl    $0x10203040, %eax
        movl    $0x50607080, %ebx
        movl    $0x90A0B0C0, %ecx
        movl    $0xD0E0F001, %edx
        movl    $0x12345678, %esi
        movl    $0x9ABCDEF0, %edi
        movl    $0x0FEDCBA9, %ebp
        std
        int     $0x60
        pushfl
        popl    %ds:probeFlags
        cld
        movl    %eax, probeRegisters
        movl    %ebx, probeRegisters+4
        movl    %ecx, probeRegisters+8
        movl    %edx, probeRegisters+12
        movl    %esi, probeRegisters+16
        movl    %edi, probeRegisters+20
        movl    %ebp, probeRegisters+24
        movl    %esp, probeRegisters+28
        movw    %es, probeSegments
        movw    %fs, probeSegments+2
        movw    %gs, probeSegments+4
        movw    %ss, probeSegments+6
        movw    %ds, %ax
        movw    %ax, %ss
        movw    probeSavedSp, %sp
        movzwl  %sp, %esp
        popw    %gs
        popw    %fs
        popw    %es
        popal
        retl
        .code16gcc
        .popsection
)");

// The previous handler: notes AX, DX and SS:SP as it finds them.
// ChainProbe raises the interrupt with AX and DX set to a pattern and
// notes its own SP before the interrupt frame goes on the stack.
asm(R"(
        .code16
        .pushsection .text.ChainTarget, "ax"
        .globl  ChainTarget
ChainTarget:
        movw    %ax, %cs:chainAx
        movw    %dx, %cs:chainDx
        movw    %sp, %cs:chainSp
        movw    %ss, %cs:chainSs
        incw    %cs:chainCalls
        iretw
        .globl  ChainProbe
ChainProbe:
        pushal
        movw    $0xA55A, %ax
        movw    $0x5AA5, %dx
        movw    %sp, chainForegroundSp
        int     $0x60
        popal
        retl
        .code16gcc
        .popsection
)");

namespace {

uint32_t Mix(uint32_t hash, uint32_t i) {
  hash ^= i;
  hash *= 0x01000193u;
  return hash ^ (hash >> 13);
}

void SoftwareCheck() {
  FarPointer old = GetInterruptVector(PROBE_VECTOR);
  SetInterruptVector(PROBE_VECTOR,
                     ReceiveInterruptEntry(PROBE_VECTOR, Pic::IMR, old, AfterOurs::End));
  SoftwareInterruptProbe();
  SetInterruptVector(PROBE_VECTOR, old);

  static const uint32_t expected[7] = {0x10203040, 0x50607080, 0x90A0B0C0, 0xD0E0F001,
                                       0x12345678, 0x9ABCDEF0, 0x0FEDCBA9};
  bool registers = true;
  for (int i = 0; i < 7; ++i) registers = registers && probeRegisters[i] == expected[i];
  Check(handlerCalls == 1, "software: handler called once");
  Check(registers, "software: EAX EBX ECX EDX ESI EDI EBP kept");
  Check(probeRegisters[7] >> 16 == 0xABCD, "software: ESP's high half kept");
  Check(probeSegments[0] == 0x1111 && probeSegments[1] == 0x2222 && probeSegments[2] == 0x3333,
        "software: ES FS GS kept");
  Check(probeSegments[3] == static_cast<uint16_t>(Segment(1) - 1), "software: SS kept");
  Check((probeFlags & 0x400) != 0, "software: DF of the interrupted code back after IRET");
  uint16_t cs = handlerSegments[0];
  Check(handlerSegments[1] == cs && handlerSegments[2] == cs && handlerSegments[3] == cs,
        "software: handler runs with DS = ES = SS = CS");
  Check(handlerEsp >> 16 == 0, "software: handler's ESP high half clear");
  Check((handlerFlags & 0x400) == 0, "software: handler runs with DF clear");
  Check((handlerFlags & 0x200) == 0, "software: handler runs with IF clear");
  Print("handler ESP ");
  PrintHex(handlerEsp, 8);
  Print("\n");
}

void HardwareCheck() {
  hardwareMode = true;
  handlerCalls = 0;
  DisableInterrupts();
  FarPointer old = GetInterruptVector(TIMER_VECTOR);
  SetInterruptVector(TIMER_VECTOR,
                     ReceiveInterruptEntry(TIMER_VECTOR, Pic::IMR, old, AfterOurs::End));
  EnableInterrupts();
  uint32_t hash = 0x811C9DC5u, rounds = 0;
  while (handlerCalls < TIMER_INTERRUPTS) hash = Mix(hash, rounds++);
  DisableInterrupts();
  SetInterruptVector(TIMER_VECTOR, old);
  EnableInterrupts();
  hardwareMode = false;

  uint32_t again = 0x811C9DC5u;
  for (uint32_t i = 0; i < rounds; ++i) again = Mix(again, i);
  Check(hash == again, "hardware: foreground's registers kept across IRQ0");
  Check((handlerFlags & 0x200) == 0, "hardware: handler runs with IF clear");
  uint16_t cs = handlerSegments[0];
  Check(handlerSegments[1] == cs && handlerSegments[2] == cs && handlerSegments[3] == cs,
        "hardware: handler runs with DS = ES = SS = CS");
  Print("rounds ");
  PrintHex(rounds, 8);
  Print("\n");
}

// COM1's IIR: an idle UART (or an absent one, all ones) has nothing pending.
constexpr uint16_t IDLE_UART_IIR = 0x3FA;

// With `pending` the entry runs the handler first, then the previous
// handler: jumped to with the interrupt frame as it came, or called with a
// word the entry keeps across the call and a frame of its own below it.
// After that call the entry looks at the LSR of the UART behind the IIR
// port and may write its IER, so the mask register cannot stand in for
// the IIR there: an idle UART's does, as on our own line the handler runs
// whatever the IIR says.
void ChainCheck(bool pending, AfterOurs after, const char* what) {
  handlerCalls = 0;
  chainCalls = 0;
  const FarPointer old = GetInterruptVector(PROBE_VECTOR);
  const FarPointer target{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(ChainTarget)),
                          Segment(0)};
  const uint16_t identification = after == AfterOurs::PreviousThenEnd ? IDLE_UART_IIR : Pic::IMR;
  SetInterruptVector(PROBE_VECTOR,
                     ReceiveInterruptEntry(PROBE_VECTOR, identification, target, after));
  DisableInterrupts();
  const uint8_t imr = ReadPort(Pic::IMR);
  // "Nothing pending": the timer masked for a moment.
  if (!pending) WritePort(Pic::IMR, imr | 0x01);
  ChainProbe();
  WritePort(Pic::IMR, imr);
  EnableInterrupts();
  SetInterruptVector(PROBE_VECTOR, old);
  const uint16_t frames = after == AfterOurs::PreviousThenEnd ? 14 : 6;
  Check(chainCalls == 1 && handlerCalls == (pending ? 1 : 0), what,
        pending ? "previous handler called after the handler"
                : "previous handler called, handler not");
  Check(chainAx == 0xA55A && chainDx == 0x5AA5, what, "AX and DX kept");
  Check(chainSs == Segment(3) && chainSp == static_cast<uint16_t>(chainForegroundSp - frames), what,
        "previous handler finds only its interrupt frame on the stack");
}

uint8_t ReadInService() {
  DisableInterrupts();
  WritePort(Pic::COMMAND, Pic::OCW3_READ_ISR);
  const uint8_t isr = ReadPort(Pic::COMMAND);
  WritePort(Pic::COMMAND, Pic::OCW3_READ_IRR);
  EnableInterrupts();
  return isr;
}

// IRQ0 through an entry for a line ours alone (End) whose UART has nothing
// pending: COM1's IIR, idle (or absent, all ones). The interrupt is still
// the entry's to end, as one that an 8259 kept latched after our bytes were
// taken: the handler runs and the entry ends it. The previous handler, a
// bare IRET as DOSBox's BIOS has behind 0Bh and 0Ch, is never reached; were
// it, IRQ0 would stay in service, which the foreground sees at once.
void ForeignCheck() {
  constexpr uint16_t INTERRUPTS = 5;
  handlerCalls = 0;
  chainCalls = 0;
  const FarPointer target{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(ChainTarget)),
                          Segment(0)};
  DisableInterrupts();
  const FarPointer old = GetInterruptVector(TIMER_VECTOR);
  SetInterruptVector(TIMER_VECTOR,
                     ReceiveInterruptEntry(TIMER_VECTOR, IDLE_UART_IIR, target, AfterOurs::End));
  EnableInterrupts();
  uint8_t isr = 0;
  while (handlerCalls < INTERRUPTS && !((isr = ReadInService()) & 0x01)) {
  }
  DisableInterrupts();
  SetInterruptVector(TIMER_VECTOR, old);
  if (isr & 0x01) WritePort(Pic::COMMAND, Pic::EOI);  // the PC right again for what follows
  EnableInterrupts();
  Check(handlerCalls == INTERRUPTS,
        "foreign on a line ours alone: ", "handler runs, though our UART had nothing");
  Check(chainCalls == 0, "foreign on a line ours alone: ", "previous handler not reached");
  Check(!(isr & 0x01), "foreign on a line ours alone: ", "interrupt ended, none left in service");
}

}  // namespace

int16_t ProgramMain(int, char**) {
  SoftwareCheck();
  HardwareCheck();
  ChainCheck(false, AfterOurs::OnToPrevious, "chain: ");
  ChainCheck(true, AfterOurs::OnToPrevious, "on after ours: ");
  ChainCheck(true, AfterOurs::PreviousThenEnd, "called after ours: ");
  ForeignCheck();
  return failures == 0 ? 0 : 1;
}
