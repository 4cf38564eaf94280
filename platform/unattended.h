// A program that runs unattended must not stop for a prompt and must not be
// ended by DOS behind its back while it holds hardware.
#pragma once

#include <stdint.h>

// What a guard answers a critical error where DOS allows no Fail (every one
// on DOS 3.0, which sets no bits to say what it allows).
enum class WithoutFail : uint8_t {
  // Ends the program, through the teardown: for a program that holds the
  // hardware, where Ignore would pass a failed write off as done and Retry
  // would loop on a write-protected disk.
  Abort,
  // DOS goes on as if the sector had been read or written: for a write
  // whose loss costs nothing but itself, and which must not change how the
  // program ends.
  Ignore,
};

// While it lives: Ctrl-Break and Ctrl-C (int 23h) are ignored, and DOS's
// extended break checking is off (as BREAK OFF: no "^C" echoed by DOS
// during the program's disk calls), to be put back as found; a critical
// error (int 24h) fails the DOS call where DOS allows a Fail, and is
// answered as `withoutFail` says where it does not. Whatever ends the
// program while it lives, such an Abort or anything else DOS does, runs
// `teardown` first (when given): the program's terminate address in its PSP
// leads there, and from there on to where DOS was going. The old handlers,
// and terminate address and the BREAK setting come back when it goes.
class UnattendedGuard {
 public:
  explicit UnattendedGuard(void (*teardown)() = nullptr,
                           WithoutFail withoutFail = WithoutFail::Abort);
  ~UnattendedGuard();
  UnattendedGuard(const UnattendedGuard&) = delete;
  UnattendedGuard& operator=(const UnattendedGuard&) = delete;
};
