// The processor's I/O and interrupt-flag instructions, inline: the receive
// interrupt handler runs them without a call.
#pragma once

#include <stdint.h>

inline uint8_t ReadPort(uint16_t port) {
  uint8_t value;
  asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

inline void WritePort(uint16_t port, uint8_t value) {
  asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port));
}

// Reads `port` until it shows one of `bits`; each read without them costs
// one of `budget`. Returns what is left: 0 when the budget ran out.
inline uint16_t PollPort(uint16_t port, uint8_t bits, uint16_t budget) {
  while (!(ReadPort(port) & bits)) {
    if (--budget == 0) break;
  }
  return budget;
}

// "memory": no load or store may move across the edge of a protected section.
inline void DisableInterrupts() { asm volatile("cli" : : : "memory"); }

inline void EnableInterrupts() { asm volatile("sti" : : : "memory"); }
