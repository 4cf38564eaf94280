// A program that runs unattended must not stop for a prompt and must not be
// ended by DOS behind its back while it holds hardware.
#pragma once

// While it lives: Ctrl-Break and Ctrl-C (int 23h) are ignored, and a
// critical error (int 24h) fails the DOS call instead of asking
// "Abort, Retry, Fail". The old handlers come back when it goes.
class UnattendedGuard {
 public:
  UnattendedGuard();
  ~UnattendedGuard();
  UnattendedGuard(const UnattendedGuard&) = delete;
  UnattendedGuard& operator=(const UnattendedGuard&) = delete;
};
