// Port I/O and the interrupt flag act on the simulated PC, which records
// every access.
#pragma once

#include <stdint.h>

uint8_t ReadPort(uint16_t port);
void WritePort(uint16_t port, uint8_t value);

void DisableInterrupts();
void EnableInterrupts();
