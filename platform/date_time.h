// The DOS date and time of day.
#pragma once

#include <stdint.h>

struct DateTime {
  uint16_t year;   // 1980-2099
  uint16_t month;  // 1-12
  uint16_t day;    // 1-31
  uint16_t hour;   // 0-23
  uint16_t minute;
  uint16_t second;
};

// The date, then the time: at the stroke of midnight the time may already
// belong to the next day.
void ReadDateTime(DateTime* when);
