// A small heap: blocks are never freed, the program ends soon enough.
#pragma once

#include <stdint.h>

// nullptr when the heap cannot hold the block.
void* AllocateMemory(uint16_t size);
