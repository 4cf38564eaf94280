// SERTEST [port] [exchanges] [T]: opens the card terminal line on a COM
// port, sends the RESYNCH request `exchanges` times (1 by default), reports
// each reply and tears the line down. With T it also reports how long each
// exchange took by the RTC's periodic interrupt, in 1/1024 s ("took N").
// Exit code: 0 every reply was a good 4-byte RESYNCH response, 1 some were
// not, 2 no such port.
#include "cardread/block.h"
#include "cardread/frames.h"
#include "cardread/serial.h"
#include "platform/program.h"
#include "tests/e2e/dos/common/print.h"
#include "tests/e2e/dos/sertest/rtc_clock.h"

int16_t ProgramMain(int argc, char** argv) {
  const int16_t port = argc > 1 ? static_cast<int16_t>(argv[1][0] - '0') : 2;
  int16_t exchanges = 1;
  if (argc > 2) exchanges = static_cast<int16_t>(argv[2][0] - '0');
  const bool timed = argc > 3 && argv[3][0] == 'T';
  int16_t failures = 0;
  Serial serial(port);
  if (serial.status != 0) return 2;
  for (int16_t n = 0; n < exchanges; ++n) {
    uint8_t reply[4];
    int32_t count;
    if (timed) {
      RtcClock clock;
      const uint32_t start = clock.Ticks();
      count = serial.Exchange(RESYNCH_REQUEST, sizeof RESYNCH_REQUEST, reply, 4);
      Print("took ");
      PrintNumber(static_cast<int32_t>(clock.Ticks() - start));
      Print(" ");
    } else {
      count = serial.Exchange(RESYNCH_REQUEST, sizeof RESYNCH_REQUEST, reply, 4);
    }
    Print(count == 4 ? "count 4: " : "count other: ");
    for (uint8_t byte : reply) {
      PrintHex(byte, 2);
      Print(" ");
    }
    Print("\n");
    if (count != 4 || !CheckBlock(reply, 4) || reply[1] != 0xE0) ++failures;
  }
  return failures ? 1 : 0;
}
