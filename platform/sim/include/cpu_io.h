// Port I/O and the interrupt flag act on the simulated PC, which records
// every access.
#pragma once

#include <stdint.h>

uint8_t ReadPort(uint16_t port);
void WritePort(uint16_t port, uint8_t value);
// Reads `port` until it shows one of `bits`; each read without them costs
// one of `budget`. Returns what is left: 0 when the budget ran out.
uint16_t PollPort(uint16_t port, uint8_t bits, uint16_t budget);

void DisableInterrupts();
void EnableInterrupts();
