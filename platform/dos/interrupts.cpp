#include "platform/interrupts.h"

FarPointer GetInterruptVector(uint8_t vector) {
  FarPointer result;
  uint16_t ax = static_cast<uint16_t>(0x3500 | vector);
  // AH=35h returns the vector in ES:BX; ES is put back at once. AX is an
  // output too: DOS promises to keep it, but a DOS that clobbers it must
  // not leave the compiler a stale copy.
  asm volatile(
      "pushw %%es\n\t"
      "int $0x21\n\t"
      "movw %%es, %1\n\t"
      "popw %%es"
      : "=b"(result.offset), "=r"(result.segment), "+a"(ax)
      :
      : "cc");
  return result;
}

void SetInterruptVector(uint8_t vector, FarPointer handler) {
  uint16_t ax = static_cast<uint16_t>(0x2500 | vector);
  // AH=25h takes the vector from DS:DX; DS is put back at once. AX as an
  // output, as for AH=35h.
  asm volatile(
      "pushw %%ds\n\t"
      "movw %w2, %%ds\n\t"
      "int $0x21\n\t"
      "popw %%ds"
      : "+a"(ax)
      : "d"(handler.offset), "r"(handler.segment)
      : "memory", "cc");
}
