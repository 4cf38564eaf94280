// SENDTEST port rate: opens the card terminal line on a COM port, sets it to
// `rate` baud and sends the 15-byte SELECT FILE frame once, with no reply
// wait; then lets the UART finish what it holds (at most 2 s) and tears the
// line down. Send's time-out message is the only output. Exit code: 0, or 2
// no such port or no rate.
#include "cardread/frames.h"
#include "cardread/line_state.h"
#include "cardread/serial.h"
#include "platform/clock.h"
#include "platform/io.h"
#include "platform/program.h"
#include "platform/uart.h"

namespace {

int16_t ParseNumber(const char* text) {
  int16_t value = 0;
  while (*text >= '0' && *text <= '9') value = static_cast<int16_t>(value * 10 + (*text++ - '0'));
  return value;
}

}  // namespace

int16_t ProgramMain(int argc, char** argv) {
  if (argc < 3) return 2;
  const int16_t rate = ParseNumber(argv[2]);
  Serial serial(ParseNumber(argv[1]));
  if (serial.status != 0 || serial.SetBaudRate(rate) != 0) return 2;
  serial.Send(SELECT_KVK_APPLICATION, sizeof SELECT_KVK_APPLICATION);
  // Holding and shift register empty: every byte written is on the line.
  const uint16_t lsr = static_cast<uint16_t>(line.base + Uart::LSR);
  for (int step = 0; step < 40 && !(ReadPort(lsr) & Uart::LSR_TEMT); ++step) WaitMilliseconds(50);
  return 0;
}
