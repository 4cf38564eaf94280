// Ctrl-Break (int 23h) and critical error (int 24h) handlers, and the
// terminate address in the PSP (terminate_stub.S).
#include "platform/unattended.h"

#include "platform/dos/dos.h"
#include "platform/interrupts.h"

// Returning from int 23h with IRET makes DOS carry on as if no ^C had come.
// Int 24h: AL = 3 makes DOS fail the call, where AH bit 3 says that it may
// (DOS 3.1 and later; DOS 3.0 sets no such bits, and its errors end the run
// safely as an Abort); AL = 2, Abort, ends the program through the
// terminate address, so the teardown still runs.
asm(".pushsection .text.DosIgnoreBreak, \"ax\"\n"
    "DosIgnoreBreak:\n\t"
    "iretw\n"
    ".popsection\n"
    ".pushsection .text.DosAnswerCriticalError, \"ax\"\n"
    "DosAnswerCriticalError:\n\t"
    "movb $3, %al\n\t"
    "testb $0x08, %ah\n\t"
    "jnz 1f\n\t"
    "movb $2, %al\n"
    "1:\n\t"
    "iretw\n"
    ".popsection");
extern "C" char DosIgnoreBreak[];
extern "C" char DosAnswerCriticalError[];
extern "C" char DosTerminateEntry[];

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

FarPointer oldBreak;
FarPointer oldCriticalError;
void (*guardTeardown)();

}  // namespace

// Called by terminate_stub.S once DOS has ended the program.
extern "C" void DosAfterTermination() {
  if (guardTeardown != nullptr) guardTeardown();
  // DOS set int 22h from PSP:0Ah, which led here: the parent's address goes back.
  SetInterruptVector(TERMINATE_VECTOR, dosParentTerminate);
}

UnattendedGuard::UnattendedGuard(void (*teardown)()) {
  guardTeardown = teardown;
  dosParentTerminate = TerminateAddress();
  TerminateAddress() = HandlerAddress(DosTerminateEntry);
  oldBreak = GetInterruptVector(BREAK_VECTOR);
  oldCriticalError = GetInterruptVector(CRITICAL_ERROR_VECTOR);
  SetInterruptVector(BREAK_VECTOR, HandlerAddress(DosIgnoreBreak));
  SetInterruptVector(CRITICAL_ERROR_VECTOR, HandlerAddress(DosAnswerCriticalError));
}

UnattendedGuard::~UnattendedGuard() {
  SetInterruptVector(CRITICAL_ERROR_VECTOR, oldCriticalError);
  SetInterruptVector(BREAK_VECTOR, oldBreak);
  TerminateAddress() = dosParentTerminate;
}
