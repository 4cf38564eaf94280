// The program's entry routine, called by the platform's start-up with the
// arguments split from the command line (argv[0] is the program's path where
// DOS provides it, else an empty text). The low 8 bits of its result are the
// exit code.
#pragma once

#include <stdint.h>

int16_t ProgramMain(int argc, char** argv);

// How the program ends on a processor older than the 386, where the start-up
// stops before the first 32-bit instruction and before ProgramMain: the
// message goes to standard error as it stands (CR LF included; none when its
// length is 0), then the program exits with exitCode. Each program defines
// its own; test programs get the platform's.
struct OldProcessorExit {
  const char* message;
  uint16_t messageLength;
  uint8_t exitCode;
};
extern "C" const OldProcessorExit OLD_PROCESSOR_EXIT;
