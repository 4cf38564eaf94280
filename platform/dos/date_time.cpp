#include "platform/date_time.h"

// DOS's clock: the date and the time come from two calls, so a run that
// ends at midnight may take the date from before it and the time from after.
void ReadDateTime(DateTime* when) {
  uint16_t ax = 0x2A00;
  uint16_t monthDay, hourMinute, secondHundredths;
  // int 21h AH=2Ah: CX year, DH month, DL day, AL the day of the week.
  asm volatile("int $0x21" : "+a"(ax), "=c"(when->year), "=d"(monthDay));
  // int 21h AH=2Ch: CH hour, CL minute, DH second, DL hundredths; AX may
  // change too.
  ax = 0x2C00;
  asm volatile("int $0x21" : "+a"(ax), "=c"(hourMinute), "=d"(secondHundredths));
  when->month = monthDay >> 8;
  when->day = monthDay & 0xFF;
  when->hour = hourMinute >> 8;
  when->minute = hourMinute & 0xFF;
  when->second = secondHundredths >> 8;
}
