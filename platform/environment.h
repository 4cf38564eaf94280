// The DOS environment block.
#pragma once

#include <stdint.h>

// Copies the value of NAME (at most size - 1 bytes, then a 0) into buffer.
// Returns the full length of the value, or -1 when NAME is not set.
int16_t GetEnvironmentVariable(const char* name, char* buffer, uint16_t size);
