#include "platform/date_time.h"

void ReadDateTime(DateTime* when) {
  uint16_t monthDay, hourMinute, secondHundredths;
  // int 21h AH=2Ah: CX year, DH month, DL day (AL the day of the week).
  asm volatile("int $0x21" : "=c"(when->year), "=d"(monthDay) : "a"(static_cast<uint16_t>(0x2A00)));
  // int 21h AH=2Ch: CH hour, CL minute, DH second, DL hundredths.
  asm volatile("int $0x21"
               : "=c"(hourMinute), "=d"(secondHundredths)
               : "a"(static_cast<uint16_t>(0x2C00)));
  when->month = monthDay >> 8;
  when->day = monthDay & 0xFF;
  when->hour = hourMinute >> 8;
  when->minute = hourMinute & 0xFF;
  when->second = secondHundredths >> 8;
}
