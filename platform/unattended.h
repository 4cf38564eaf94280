// A program that runs unattended must not stop for a prompt and must not be
// ended by DOS behind its back while it holds hardware.
#pragma once

// While it lives: Ctrl-Break and Ctrl-C (int 23h) are ignored, and DOS's
// extended break checking is off (as BREAK OFF: no "^C" echoed by DOS
// during the program's disk calls), to be put back as found; a critical
// error (int 24h) fails the DOS call where DOS allows a Fail, and is
// answered Abort where it does not (Ignore would pass a failed write off as
// done, Retry would loop on a write-protected disk). Whatever ends the
// program while it lives, such an Abort or anything else DOS does, runs
// `teardown` first (when given): the program's terminate address in its PSP
// leads there, and from there on to where DOS was going. The old handlers,
// and terminate address and the BREAK setting come back when it goes.
class UnattendedGuard {
 public:
  explicit UnattendedGuard(void (*teardown)() = nullptr);
  ~UnattendedGuard();
  UnattendedGuard(const UnattendedGuard&) = delete;
  UnattendedGuard& operator=(const UnattendedGuard&) = delete;
};
