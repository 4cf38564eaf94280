// What decided a run's outcome, for the line that CARDREAD appends to the
// file CARDREAD_LOG names. It holds no part of the caller key and no card
// data: only the step, a reason from a fixed table, the status word, a DOS
// error code and counts.
#pragma once

#include <stdint.h>

#include "platform/date_time.h"

class Karte;

// Where the run was decided: before the line (command line, port absent),
// or at a step of the read sequence. RESYNCH never decides: its reply is
// not looked at, and REQUEST ICC always follows.
enum class Stage : uint16_t {
  CommandLine,
  PortAbsent,
  RequestIcc,
  SelectFile,
  ReadBinary,
  EjectIcc,
  ResetCt,
};

// The first three refuse the command line before the port is read.
enum class Reason : uint16_t {
  TooFewArguments,
  CallerKey,
  KeySetting,  // CARDREAD_KEY set but no number 0-255
  Port,
  NoPort,  // the BIOS data area lists no base address
  CardRead,
  TransmitterDead,
  NoReply,
  RBlock,
  CheckLength,  // the bytes that arrived are not the block that LEN makes
  CheckLrc,
  StatusWord,
  NoMemory,
  FileCreate,
  FileWrite,
  FileClose,
  FileLength,
};

// The line's values in the line's order, then what the read noted.
struct RunRecord {
  DateTime when;
  int16_t port;  // from Reason::Port on
  uint16_t exitCode;
  Stage stage;
  Reason reason;
  uint16_t statusWord;  // with Reason::StatusWord
  uint16_t dosError;    // with a file reason: DOS's error code, 0 when it gave none
  uint16_t resends;     // frames sent a second time

  // The frame of the last exchange, and the transmit time-outs before it.
  const uint8_t* lastFrame;
  uint16_t timeoutsBeforeLastFrame;
};

extern RunRecord runRecord;

// Karte's exchanges: which step runs, and whether it sends its frame again.
void NoteExchange(const uint8_t* frame);
// kvk.txd not written in full: which file operation failed first, with
// DOS's error code for it.
void NoteDataFileFailure(Reason reason);
// After Read, with the Karte still there: the step that decided and why.
// Looks only at memory.
void JudgeRead(const Karte& karte, int32_t result);

// The line for `record`, ended by LF; its length.
constexpr uint16_t RECORD_LINE_SIZE = 128;
uint16_t FormatRunRecord(const RunRecord& record, char (&line)[RECORD_LINE_SIZE]);

// Appends the line, with the date and time, to the file that CARDREAD_LOG
// names, if it is set and is not kvk.txd: whole, on a line of its own, or
// not at all. A critical error fails the call, or is ignored where DOS
// allows no Fail: nothing else changes, whatever fails, and nothing ends
// the program.
void AppendRunRecord(RunRecord& record);
