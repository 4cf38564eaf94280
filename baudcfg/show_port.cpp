#include "baudcfg/show_port.h"

#include "baudcfg/baud_table.h"
#include "baudcfg/output.h"
#include "baudcfg/port_lookup.h"
#include "platform/io.h"
#include "platform/uart.h"

namespace {

// By LCR bits 3-4. 0x10 selects even parity without enabling it; SetPort
// never writes it, and it gets neither a word nor the line end.
const char* const PARITY_WORDS[4] = {"None\n", "Odd\n", "", "Even\n"};

}  // namespace

int16_t ShowPort(int16_t port) {
  const uint16_t base = LookUpPort(port);
  if (base == 0) return 1;

  WriteOutputText("\nCOM");
  WriteOutputDecimal(port);
  WriteOutputText(": ");

  const uint8_t lcr = ReadPort(base + Uart::LCR);
  WritePort(base + Uart::LCR, Uart::LCR_DLAB);
  const uint8_t low = ReadPort(base + Uart::DLL);
  const uint8_t high = ReadPort(base + Uart::DLM);
  WritePort(base + Uart::LCR, lcr);

  WriteOutputDecimal(RateOfDivisor(high, low));
  WriteOutputText(", ");
  WriteOutputDecimal((lcr & Uart::LCR_WORD_LENGTH_MASK) + 5);
  WriteOutputText(", ");

  if ((lcr & Uart::LCR_STOP_BITS) == 0) {
    WriteOutputText("1, ");
  } else if ((lcr & Uart::LCR_WORD_LENGTH_MASK) == 0) {
    WriteOutputText("1.5, ");  // the 8250 shortens 2 stop bits to 1.5 at 5 data bits
  } else {
    WriteOutputText("2, ");
  }

  WriteOutputText(PARITY_WORDS[(lcr & Uart::LCR_PARITY_MASK) >> 3]);
  return 0;
}
