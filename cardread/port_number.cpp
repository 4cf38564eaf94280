/*
 * Converts the port argument to a number and leaves the range check to the caller.
 */
#include "cardread/port_number.h"

namespace {
// The range from '\t' to '\r' also takes in line feed, vertical tab and form feed.
bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

int16_t ReadPortNumber(const char* text) {
  while (IsWhiteSpace(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    value = value * 10 + static_cast<uint32_t>(*text - '0');
  if (negative) value = 0u - value;
  return static_cast<int16_t>(static_cast<uint16_t>(value));
}
