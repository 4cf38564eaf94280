#include "platform/interrupts.h"

FarPointer GetInterruptVector(uint8_t vector) {
  FarPointer result;
  // AH=35h returns the vector in ES:BX; ES is put back at once.
  asm volatile(
      "pushw %%es\n\t"
      "int $0x21\n\t"
      "movw %%es, %1\n\t"
      "popw %%es"
      : "=b"(result.offset), "=r"(result.segment)
      : "a"(static_cast<uint16_t>(0x3500 | vector))
      : "cc");
  return result;
}

void SetInterruptVector(uint8_t vector, FarPointer handler) {
  // AH=25h takes the vector from DS:DX; DS is put back at once.
  asm volatile(
      "pushw %%ds\n\t"
      "movw %w2, %%ds\n\t"
      "int $0x21\n\t"
      "popw %%ds"
      :
      : "a"(static_cast<uint16_t>(0x2500 | vector)), "d"(handler.offset), "r"(handler.segment)
      : "memory", "cc");
}
