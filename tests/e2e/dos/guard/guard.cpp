// The UnattendedGuard as DOS meets it.
//
// GUARD answers: calls the critical-error handler through vector 24h the way
// DOS does, once for each set of answers DOS may allow (AH bits 3-5), and
// prints what DOS was told ("AH=38 AL=03"); then raises Ctrl-C's int 23h
// and prints "break ignored" if it returns. Exit code 0.
//
// GUARD end PORT AH: opens the card terminal line on COM PORT under a guard
// with the line's teardown and raises a critical error allowing the answers
// in AH (hex), then does what DOS does with the answer: Fail fails the call,
// and the program goes on and ends with exit code 3; Abort ends the program
// at once with exit code 0 (int 21h AH=4Ch), past every destructor, so only
// the guard's terminate hook can put the line back. Retry or Ignore: exit
// code 10 + the answer.
//
// GUARD quit PORT CODE: opens the line under the guard and ends by int 21h
// AH=4Ch with CODE (decimal), as a resident program or DOS may end it.
#include <stdint.h>

#include "cardread/serial.h"
#include "platform/program.h"
#include "platform/unattended.h"
#include "tests/e2e/dos/common/print.h"

namespace {

constexpr uint8_t WRITE_ERROR = 0x01;  // AH bit 0: the failed call was a write
constexpr uint8_t ANSWER_FAIL = 3;
constexpr uint8_t ANSWER_ABORT = 2;

// AH: what went wrong and which answers DOS allows; AL: the drive (C:);
// DI: the error, 0 = disk write-protected. The handler answers in AL.
uint8_t RaiseCriticalError(uint8_t allowed) {
  uint16_t ax = static_cast<uint16_t>((allowed | WRITE_ERROR) << 8 | 2);
  asm volatile("int $0x24" : "+a"(ax) : "D"(static_cast<uint16_t>(0)) : "cc", "memory");
  return static_cast<uint8_t>(ax);
}

[[noreturn]] void EndProgram(uint8_t code) {
  asm volatile("int $0x21" : : "a"(static_cast<uint16_t>(0x4C00 | code)));
  __builtin_unreachable();
}

uint16_t ReadNumber(const char* text, uint16_t radix) {
  uint16_t value = 0;
  for (; *text; ++text) {
    const char c = *text;
    const uint16_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = static_cast<uint16_t>(value * radix + digit);
  }
  return value;
}

int16_t Answers() {
  const uint8_t allowedSets[] = {0x38, 0x08, 0x18, 0x28, 0x30, 0x10, 0x20, 0x00};
  UnattendedGuard guard;
  for (uint8_t allowed : allowedSets) {
    Print("AH=");
    PrintHex(allowed, 2);
    Print(" AL=");
    PrintHex(RaiseCriticalError(allowed), 2);
    Print("\n");
  }
  asm volatile("int $0x23" : : : "cc", "memory");
  Print("break ignored\n");
  return 0;
}

int16_t End(int16_t port, uint8_t allowed) {
  UnattendedGuard guard(TearDownOpenLine);
  Serial serial(port);
  if (serial.status != 0) return 2;
  const uint8_t answer = RaiseCriticalError(allowed);
  if (answer == ANSWER_ABORT) EndProgram(0);
  return answer == ANSWER_FAIL ? 3 : static_cast<int16_t>(10 + answer);
}

int16_t Quit(int16_t port, uint8_t code) {
  UnattendedGuard guard(TearDownOpenLine);
  Serial serial(port);
  if (serial.status != 0) return 2;
  EndProgram(code);
}

}  // namespace

int16_t ProgramMain(int argc, char** argv) {
  if (argc == 2 && argv[1][0] == 'a') return Answers();
  if (argc != 4) return 1;
  const int16_t port = static_cast<int16_t>(argv[2][0] - '0');
  if (argv[1][0] == 'e') return End(port, static_cast<uint8_t>(ReadNumber(argv[3], 16)));
  return Quit(port, static_cast<uint8_t>(ReadNumber(argv[3], 10)));
}
