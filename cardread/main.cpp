// CARDREAD's entry: check the command line, read the card once, report by
// exit code (1 read, 0 failed, 255 command line rejected), and, when
// CARDREAD_LOG asks for it, by one line in that file.
#include "cardread/caller_key.h"
#include "cardread/karte.h"
#include "cardread/port_number.h"
#include "cardread/run_record.h"
#include "cardread/serial.h"
#include "platform/program.h"
#include "platform/unattended.h"

// Before a 386 nothing is touched and the caller hears "no card read".
extern "C" const OldProcessorExit OLD_PROCESSOR_EXIT = {nullptr, 0, 0};

namespace {

int16_t Refuse(Reason reason) {
  runRecord.reason = reason;
  return -1;
}

int16_t CheckAndRead(int argc, char** argv) {
  if (argc < 3) return Refuse(Reason::TooFewArguments);
  uint8_t expectedKey;
  if (!ExpectedCallerKey(&expectedKey)) return Refuse(Reason::KeySetting);
  if (!CallerKeyMatches(argv[1], expectedKey)) return Refuse(Reason::CallerKey);
  const int16_t port = ReadPortNumber(argv[2]);
  runRecord.port = port;
  if (port < 1 || port > 4) return Refuse(Reason::Port);

  // No prompt and no Ctrl-Break may end the program while it holds the line,
  // and whatever else ends it puts the line back first.
  UnattendedGuard unattended(TearDownOpenLine);
  int32_t result;
  {
    Karte karte(port);
    result = karte.Read();
    JudgeRead(karte, result);
  }  // the line is torn down here, whatever Read gave
  return static_cast<int16_t>(result);
}

}  // namespace

int16_t ProgramMain(int argc, char** argv) {
  runRecord = RunRecord{};
  const int16_t result = CheckAndRead(argc, argv);
  // Everything is put back by now: the record changes nothing of the read.
  runRecord.exitCode = static_cast<uint8_t>(result);
  AppendRunRecord(runRecord);
  return result;
}
