// Checks on a received T=1 block (NAD PCB LEN INF LRC).
#pragma once

#include <stdint.h>

// 1 when the PCB marks an R-block (bits 7-6 are 1 0), else 0.
int16_t IsRBlock(uint8_t pcb);

// 1 when the first n bytes form a block whose last byte is the XOR of the
// ones before it, else 0. Shorter than the 4 bytes of an empty block is bad.
// Only these n bytes are looked at; LEN is not compared with n.
int16_t CheckBlock(const uint8_t* area, int16_t n);
