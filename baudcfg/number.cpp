/*
 * Turns the leading digits of an argument into a signed 32-bit number.
 */
#include "baudcfg/number.h"

int32_t ReadNumber(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  const bool negative = *text == '-';
  if (negative || *text == '+') ++text;
  uint32_t value = 0;
  while (*text >= '0' && *text <= '9') {
    value = value * 10 + static_cast<uint32_t>(*text - '0');
    ++text;
  }
  // Unsigned negation wraps, so 2147483648 is covered too.
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}
