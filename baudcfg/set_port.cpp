/*
 * Checks the arguments one after another, gathering the line format on the way, and writes to the
 * UART only after the last check has passed.
 */
#include "baudcfg/set_port.h"

#include "baudcfg/baud_table.h"
#include "baudcfg/output.h"
#include "baudcfg/port_lookup.h"
#include "platform/io.h"
#include "platform/uart.h"

int16_t SetPort(int16_t port, int32_t rate, int16_t dataBits, int16_t stopBits,
                const char* parity) {
  const uint16_t base = LookUpPort(port);
  if (base == 0) return 1;

  const BaudRow* row = FindBaudRow(rate);
  if (row == nullptr) {
    WriteOutputText("\nUnzul\x84ssige Baudrate \n");
    return 2;
  }

  if (dataBits < 5 || dataBits > 8) return 3;
  // The low two bits hold the word length: 5 to 8 data bits become 0 to 3.
  uint8_t format = static_cast<uint8_t>(dataBits - 5);

  if (stopBits == 2) {
    format |= Uart::LCR_STOP_BITS;
  } else if (stopBits != 1) {
    return 4;
  }

  // Only the first letter counts, in either case: "even" works like "E", and an empty text ends in
  // result 5.
  char parityLetter = parity[0];
  if (parityLetter >= 'a' && parityLetter <= 'z') parityLetter -= 'a' - 'A';
  if (parityLetter == 'O') {
    format |= Uart::LCR_PARITY_ODD;
  } else if (parityLetter == 'E') {
    format |= Uart::LCR_PARITY_EVEN;
  } else if (parityLetter != 'N') {
    return 5;
  }

  // DLAB alone first: the divisor latch takes the place of THR and IER.
  WritePort(base + Uart::LCR, Uart::LCR_DLAB);
  WritePort(base + Uart::DLL, static_cast<uint8_t>(row->divisorLow));
  WritePort(base + Uart::DLM, static_cast<uint8_t>(row->divisorHigh));
  // Must come last: it clears DLAB, which brings THR and IER back into place.
  WritePort(base + Uart::LCR, format);
  return 0;
}
