// Ctrl-Break (int 23h) and critical error (int 24h) handlers.
#include "platform/unattended.h"

#include "platform/dos/dos.h"
#include "platform/interrupts.h"

// Returning from int 23h with IRET makes DOS carry on as if no ^C had come;
// AL = 3 from int 24h makes DOS fail the call (DOS 3.0 and later).
asm(".pushsection .text.DosIgnoreBreak, \"ax\"\n"
    "DosIgnoreBreak:\n\t"
    "iretw\n"
    ".popsection\n"
    ".pushsection .text.DosFailCriticalError, \"ax\"\n"
    "DosFailCriticalError:\n\t"
    "movb $3, %al\n\t"
    "iretw\n"
    ".popsection");
extern "C" char DosIgnoreBreak[];
extern "C" char DosFailCriticalError[];

namespace {

constexpr uint8_t BREAK_VECTOR = 0x23;
constexpr uint8_t CRITICAL_ERROR_VECTOR = 0x24;

FarPointer HandlerAddress(const char* handler) {
  return FarPointer{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handler)),
                    dos::CodeSegment()};
}

FarPointer oldBreak;
FarPointer oldCriticalError;

}  // namespace

UnattendedGuard::UnattendedGuard() {
  oldBreak = GetInterruptVector(BREAK_VECTOR);
  oldCriticalError = GetInterruptVector(CRITICAL_ERROR_VECTOR);
  SetInterruptVector(BREAK_VECTOR, HandlerAddress(DosIgnoreBreak));
  SetInterruptVector(CRITICAL_ERROR_VECTOR, HandlerAddress(DosFailCriticalError));
}

UnattendedGuard::~UnattendedGuard() {
  SetInterruptVector(CRITICAL_ERROR_VECTOR, oldCriticalError);
  SetInterruptVector(BREAK_VECTOR, oldBreak);
}

namespace dos {

CriticalErrorsFail::CriticalErrorsFail() {
  old_ = GetInterruptVector(CRITICAL_ERROR_VECTOR);
  SetInterruptVector(CRITICAL_ERROR_VECTOR, HandlerAddress(DosFailCriticalError));
}

CriticalErrorsFail::~CriticalErrorsFail() {
  SetInterruptVector(CRITICAL_ERROR_VECTOR, old_);
}

}  // namespace dos
