// Programming a COM port's divisor latch and line format.
#pragma once

#include <stdint.h>

// Result 0 when the UART was set, else the first check that failed:
// 1 port, 2 rate, 3 data bits, 4 stop bits, 5 parity. A failed check leaves
// the UART untouched.
int16_t SetPort(int16_t port, int32_t rate, int16_t dataBits, int16_t stopBits, const char* parity);
