/*
 * Measures a text or formats a number, then hands it to standard output in one write.
 */
#include "baudcfg/output.h"

#include "platform/console.h"

void WriteOutputText(const char* text) {
  uint16_t length = 0;
  while (text[length] != 0) ++length;
  WriteStandardOutput(text, length);
}

void WriteOutputDecimal(int32_t value) {
  char digits[11];  // a sign and ten digits
  char* first = digits + sizeof digits;
  // Negating as unsigned also covers -2147483648, whose magnitude does not fit an int32_t.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // Digits come out last first, so the buffer fills from its end; 0 still gets one digit.
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--first = '-';
  WriteStandardOutput(first, static_cast<uint16_t>(digits + sizeof digits - first));
}
