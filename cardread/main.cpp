// CARDREAD's entry: check the command line, read the card once, report by
// exit code (1 read, 0 failed, 255 command line rejected).
#include "cardread/caller_key.h"
#include "cardread/karte.h"
#include "cardread/port_number.h"
#include "cardread/serial.h"
#include "platform/program.h"
#include "platform/unattended.h"

// Before a 386 nothing is touched and the caller hears "no card read".
extern "C" const OldProcessorExit OLD_PROCESSOR_EXIT = {nullptr, 0, 0};

int16_t ProgramMain(int argc, char** argv) {
  if (argc < 3) return -1;
  uint8_t expectedKey;
  if (!ExpectedCallerKey(&expectedKey) || !CallerKeyMatches(argv[1], expectedKey)) return -1;
  const int16_t port = ReadPortNumber(argv[2]);
  if (port < 1 || port > 4) return -1;

  // No prompt and no Ctrl-Break may end the program while it holds the line,
  // and whatever else ends it puts the line back first.
  UnattendedGuard unattended(TearDownOpenLine);
  int32_t result;
  {
    Karte karte(port);
    result = karte.Read();
  }  // the line is torn down here, whatever Read gave
  return static_cast<int16_t>(result);
}
