// The COM port argument, read as a signed decimal number the way a C
// runtime's atoi reads it.
#pragma once

#include <stdint.h>

// Leading white space, one sign, digits up to the first non-digit;
// accumulated in 32 bits with wrap-around, then cut to 16 bits.
int16_t ReadPortNumber(const char* text);
