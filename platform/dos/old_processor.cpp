// The old-processor exit of a program that defines none (the test programs):
// silent, exit code 255. The start-up reads the fields with 8086
// instructions at fixed offsets.
#include <stddef.h>

#include "platform/program.h"

static_assert(offsetof(OldProcessorExit, message) == 0, "crt0.S reads the message at +0");
static_assert(offsetof(OldProcessorExit, messageLength) == 4, "crt0.S reads the length at +4");
static_assert(offsetof(OldProcessorExit, exitCode) == 6, "crt0.S reads the exit code at +6");

extern "C" const OldProcessorExit OLD_PROCESSOR_EXIT = {nullptr, 0, 255};
