// Decimal numbers on the command line.
#pragma once

#include <stdint.h>

// Skips leading blanks and tabs, takes one optional sign and then digits up
// to the first non-digit; the value wraps modulo 2^32. No digits give 0.
int32_t ReadNumber(const char* text);
