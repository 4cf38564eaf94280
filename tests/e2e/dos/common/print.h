// Text output for the DOS test programs: texts, decimal and hexadecimal.
#pragma once

#include <stdint.h>

#include "platform/console.h"

inline void Print(const char* text) {
  uint16_t length = 0;
  while (text[length] != 0) ++length;
  WriteStandardOutput(text, length);
}

inline void PrintNumber(int32_t value) {
  char digits[12];
  char* p = digits + sizeof digits;
  *--p = 0;
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  Print(p);
}

// `digitCount` hexadecimal digits of value, most significant first.
inline void PrintHex(uint32_t value, int digitCount) {
  char digits[9];
  for (int i = digitCount - 1; i >= 0; --i, value >>= 4) digits[i] = "0123456789ABCDEF"[value & 15];
  digits[digitCount] = 0;
  Print(digits);
}
