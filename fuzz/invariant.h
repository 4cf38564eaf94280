// A broken invariant ends the run at once with a message naming it, so that
// libFuzzer keeps the input.
#pragma once

#include <stdio.h>

[[noreturn]] inline void InvariantBroken(const char* what) {
  fprintf(stderr, "invariant broken: %s\n", what);
  fflush(stderr);
  __builtin_trap();
}

inline void Require(bool holds, const char* what) {
  if (!holds) InvariantBroken(what);
}
