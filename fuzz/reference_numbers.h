// Decimal numbers as the two command lines read them, worked out in 64-bit
// arithmetic with the 32-bit wrap made explicit, independently of the
// programs' own readers.
#pragma once

#include <stdint.h>

#include <string>

// Blanks to skip before the sign: CARDREAD's port number skips the C white
// space characters, BAUDCFG's numbers only space and tab.
enum class LeadingBlanks { WHITE_SPACE, SPACE_AND_TAB };

inline uint32_t ReferenceDecimal(const std::string& text, LeadingBlanks blanks) {
  constexpr uint64_t WRAP = uint64_t{1} << 32;
  size_t i = 0;
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' ||
          (blanks == LeadingBlanks::WHITE_SPACE && text[i] >= '\n' && text[i] <= '\r'))) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = (value * 10 + static_cast<uint64_t>(text[i] - '0')) % WRAP;
  }
  if (negative) value = (WRAP - value) % WRAP;
  return static_cast<uint32_t>(value);
}

inline int32_t AsSigned32(uint32_t value) {
  return value < 0x80000000u
             ? static_cast<int32_t>(value)
             : static_cast<int32_t>(static_cast<int64_t>(value) - (int64_t{1} << 32));
}

// The low 16 bits, read as a signed 16-bit value.
inline int16_t AsSigned16(uint32_t value) {
  const int32_t low = static_cast<int32_t>(value & 0xFFFF);
  return static_cast<int16_t>(low < 0x8000 ? low : low - 0x10000);
}
