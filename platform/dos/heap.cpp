// A bump allocator over the region that the linker script reserves between
// .bss and the stack; its size is set per program at link time.
#include "platform/heap.h"

extern "C" char __heap_start[];
extern "C" char __heap_end[];

namespace {
char* next = __heap_start;
}

void* AllocateMemory(uint16_t size) {
  uint16_t rounded = (size + 1) & ~1u;  // keep blocks word aligned
  if (rounded < size || rounded > static_cast<uint16_t>(__heap_end - next)) return nullptr;
  void* block = next;
  next += rounded;
  return block;
}
