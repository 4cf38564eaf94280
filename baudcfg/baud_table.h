// The rates BAUDCFG can set, with the 8250 divisor latch bytes for each.
#pragma once

#include <stdint.h>

struct BaudRow {
  int32_t rate;
  int32_t divisorHigh;  // DLM
  int32_t divisorLow;   // DLL
};

constexpr int BAUD_TABLE_ROWS = 19;
extern const BaudRow BaudTable[BAUD_TABLE_ROWS];

// The row for exactly this rate, or nullptr.
const BaudRow* FindBaudRow(int32_t rate);

// The rate whose divisor latch holds these bytes, or 0 when none does.
int32_t RateOfDivisor(uint8_t high, uint8_t low);
