// BAUDCFG COM-Port Baudrate Databits Stopbits Parity: sets a COM port's line
// parameters and reports them as read back from the UART.
#include "baudcfg/number.h"
#include "baudcfg/output.h"
#include "baudcfg/set_port.h"
#include "baudcfg/show_port.h"
#include "platform/console.h"
#include "platform/program.h"

namespace {

constexpr int ARGUMENT_COUNT = 6;  // the program name and five arguments
constexpr int16_t EXIT_USAGE = 6;
constexpr uint8_t EXIT_OLD_PROCESSOR = 7;

const char COMMAND_LINE_ERROR[] = "Fehler in der Kommandozeile\n";
// Written by the start-up as it stands: CR LF included.
const char OLD_PROCESSOR[] = "Prozessor 80386 oder neuer erforderlich\r\n";

// Only the fourth character names the port ("COM2", "com2", "xyz2"); a text
// shorter than four characters names none.
int16_t PortNumberOf(const char* text) {
  for (int i = 0; i < 3; ++i) {
    if (text[i] == 0) return 0;
  }
  return static_cast<int16_t>(text[3] - '0');
}

}  // namespace

extern "C" const OldProcessorExit OLD_PROCESSOR_EXIT = {OLD_PROCESSOR, sizeof OLD_PROCESSOR - 1,
                                                        EXIT_OLD_PROCESSOR};

int16_t ProgramMain(int argc, char** argv) {
  if (argc != ARGUMENT_COUNT) {
    WriteOutputText(
        "usage : BAUDCFG COM-Port Baudrate Databits Stopbits Parity\n"
        "e.g.  : BAUDCFG com2 19200 8 1 o");
    return EXIT_USAGE;
  }

  const int16_t port = PortNumberOf(argv[1]);
  const int32_t rate = ReadNumber(argv[2]);
  const int16_t dataBits = static_cast<int16_t>(ReadNumber(argv[3]));
  const int16_t stopBits = static_cast<int16_t>(ReadNumber(argv[4]));

  const int16_t result = SetPort(port, rate, dataBits, stopBits, argv[5]);
  if (result != 0) {
    WriteStandardError(COMMAND_LINE_ERROR, sizeof COMMAND_LINE_ERROR - 1);
    return result;
  }
  ShowPort(port);
  return 0;
}
