// Ctrl-Break (int 23h) and critical error (int 24h) handlers, and the
// terminate address in the PSP (terminate_stub.S).
#include "platform/unattended.h"

#include "platform/bios.h"
#include "platform/dos/dos.h"
#include "platform/interrupts.h"

// Returning from int 23h with IRET makes DOS carry on as if no ^C had come.
// Int 24h: AL = 3 makes DOS fail the call, where AH bit 3 says that it may
// (DOS 3.1 and later; DOS 3.0 sets no such bits); else AL is the guard's
// answer without Fail: 2, Abort, ends the program through the terminate
// address, so the teardown still runs; 0, Ignore, lets DOS go on. DS is
// DOS's here: the answer is read through CS, our tiny model's segment.
asm(".pushsection .text.DosIgnoreBreak, \"ax\"\n"
    "DosIgnoreBreak:\n\t"
    "iretw\n"
    ".popsection\n"
    ".pushsection .text.DosAnswerCriticalError, \"ax\"\n"
    "DosAnswerCriticalError:\n\t"
    "movb $3, %al\n\t"
    "testb $0x08, %ah\n\t"
    "jnz 1f\n\t"
    "movb %cs:dosAnswerWithoutFail, %al\n"
    "1:\n\t"
    "iretw\n"
    ".popsection");
extern "C" char DosIgnoreBreak[];
extern "C" char DosAnswerCriticalError[];
extern "C" char DosTerminateEntry[];

// Int 24h's answer where Fail is not allowed: 2 Abort, 0 Ignore.
extern "C" uint8_t dosAnswerWithoutFail;
uint8_t dosAnswerWithoutFail;

// The terminate address the guard found, where terminate_stub.S goes on to.
extern "C" FarPointer dosParentTerminate;
FarPointer dosParentTerminate;

namespace {

constexpr uint8_t TERMINATE_VECTOR = 0x22;
constexpr uint8_t BREAK_VECTOR = 0x23;
constexpr uint8_t CRITICAL_ERROR_VECTOR = 0x24;
constexpr uint16_t PSP_TERMINATE_ADDRESS = 0x0A;

FarPointer HandlerAddress(const char* handler) {
  return FarPointer{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handler)),
                    dos::CodeSegment()};
}

FarPointer& TerminateAddress() { return *dos::NearPointer<FarPointer>(PSP_TERMINATE_ADDRESS); }

// int 21h AX=3300h/3301h: DOS's extended break checking (BREAK ON or OFF)
// in DL. With it on, DOS looks for ^C in every call, the disk calls too,
// and echoes "^C" to the screen before it calls int 23h. DOS may change AX
// (AL FFh for a subfunction it lacks) and DX: both are outputs.
uint8_t GetBreakChecking() {
  uint16_t ax = 0x3300;
  uint16_t state;
  asm volatile("int $0x21" : "+a"(ax), "=d"(state) : : "cc");
  return static_cast<uint8_t>(state);
}

void SetBreakChecking(uint8_t on) {
  uint16_t ax = 0x3301;
  uint16_t dx = on;
  asm volatile("int $0x21" : "+a"(ax), "+d"(dx) : : "cc");
}

// A ^C or Ctrl-Break typed while break checking is off waits in the BIOS
// keyboard buffer (Ctrl-Break as key 0000h, and as bit 7 of the BIOS's
// break flag, which FreeDOS reads). With BREAK ON back and int 23h the
// caller's again, DOS would take it up at the next call and end the
// program: such keys are dropped while the program still ignores them.
void DropBreakKeys() {
  dos::SetFs(Bios::SEGMENT);
  dos::WriteFsByte(Bios::BREAK_FLAG, static_cast<uint8_t>(dos::ReadFsByte(Bios::BREAK_FLAG) &
                                                          ~Bios::BREAK_FLAG_PRESSED));
  for (int keys = 0; keys < 16; ++keys) {  // the BIOS buffer holds 15
    uint16_t key;
    uint8_t none;
    asm volatile("int $0x16\n\tsetz %1"
                 : "=a"(key), "=qm"(none)
                 : "a"(static_cast<uint16_t>(0x0100))
                 : "cc");
    if (none || (key != 0 && (key & 0xFF) != 0x03)) return;
    asm volatile("int $0x16" : "=a"(key) : "a"(static_cast<uint16_t>(0x0000)) : "cc");
  }
}

FarPointer oldBreak;
FarPointer oldCriticalError;
uint8_t oldBreakChecking;
void (*guardTeardown)();

}  // namespace

// Called by terminate_stub.S once DOS has ended the program.
extern "C" void DosAfterTermination() {
  if (guardTeardown != nullptr) guardTeardown();
  DropBreakKeys();
  SetBreakChecking(oldBreakChecking);
  // DOS set int 22h from PSP:0Ah, which led here: the parent's address goes back.
  SetInterruptVector(TERMINATE_VECTOR, dosParentTerminate);
}

UnattendedGuard::UnattendedGuard(void (*teardown)(), WithoutFail withoutFail) {
  guardTeardown = teardown;
  dosAnswerWithoutFail = withoutFail == WithoutFail::Ignore ? 0 : 2;
  dosParentTerminate = TerminateAddress();
  TerminateAddress() = HandlerAddress(DosTerminateEntry);
  oldBreak = GetInterruptVector(BREAK_VECTOR);
  oldCriticalError = GetInterruptVector(CRITICAL_ERROR_VECTOR);
  SetInterruptVector(BREAK_VECTOR, HandlerAddress(DosIgnoreBreak));
  SetInterruptVector(CRITICAL_ERROR_VECTOR, HandlerAddress(DosAnswerCriticalError));
  oldBreakChecking = GetBreakChecking();
  SetBreakChecking(0);
}

UnattendedGuard::~UnattendedGuard() {
  DropBreakKeys();
  SetBreakChecking(oldBreakChecking);
  SetInterruptVector(CRITICAL_ERROR_VECTOR, oldCriticalError);
  SetInterruptVector(BREAK_VECTOR, oldBreak);
  TerminateAddress() = dosParentTerminate;
}
