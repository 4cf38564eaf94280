/*
 * Keeps the fixed table of rates and searches it row by row in both directions: by rate when a
 * port is to be programmed, by divisor bytes when a port's setting is reported.
 */
#include "baudcfg/baud_table.h"

// 115200 / rate, rounded; 134 stands for 134.5 baud.
const BaudRow BaudTable[BAUD_TABLE_ROWS] = {
    {50, 0x09, 0x00},    {75, 0x06, 0x00},    {110, 0x04, 0x17},    {134, 0x03, 0x59},
    {150, 0x03, 0x00},   {300, 0x01, 0x80},   {600, 0x00, 0xC0},    {1200, 0x00, 0x60},
    {1800, 0x00, 0x40},  {2000, 0x00, 0x3A},  {2400, 0x00, 0x30},   {3600, 0x00, 0x20},
    {4800, 0x00, 0x18},  {7200, 0x00, 0x10},  {9600, 0x00, 0x0C},   {19200, 0x00, 0x06},
    {38400, 0x00, 0x03}, {57600, 0x00, 0x02}, {115200, 0x00, 0x01},
};

const BaudRow* FindBaudRow(int32_t rate) {
  for (const BaudRow& row : BaudTable) {
    if (row.rate == rate) return &row;
  }
  return nullptr;
}

// Both bytes must match one row: 0x00 and 0x0C give 9600, while 0x00 and 0x05 stand in no row and
// give 0.
int32_t RateOfDivisor(uint8_t high, uint8_t low) {
  for (const BaudRow& row : BaudTable) {
    if (row.divisorHigh == high && row.divisorLow == low) return row.rate;
  }
  return 0;
}
