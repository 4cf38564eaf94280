// The program's entry routine, called by the platform's start-up with the
// arguments split from the command line (argv[0] is the program's path where
// DOS provides it, else an empty text). The low 8 bits of its result are the
// exit code.
#pragma once

#include <stdint.h>

int16_t ProgramMain(int argc, char** argv);
