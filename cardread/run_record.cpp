// The step and reason that decided a read, worked out from what the Karte
// holds afterwards, as the steps judged it.
#include "cardread/run_record.h"

#include "cardread/block.h"
#include "cardread/karte.h"
#include "cardread/serial.h"
#include "platform/file.h"

RunRecord runRecord;

namespace {

Reason ReplyFault(const Karte& karte, Stage stage) {
  const bool readBinary = stage == Stage::ReadBinary;
  if (readBinary && karte.replyCopy == nullptr) return Reason::NoMemory;
  if (TransmitTimeouts() != runRecord.timeoutsBeforeLastFrame) return Reason::TransmitterDead;
  const uint16_t received = karte.receivedCount;
  if (received == 0) return Reason::NoReply;
  const uint8_t* area = karte.receiveArea;
  if (IsRBlock(area[1])) return Reason::RBlock;
  const uint16_t blockLength = static_cast<uint16_t>(area[2] + 4);  // prologue, INF, LRC
  // The block as its step checks it: READ BINARY over LEN + 4 bytes once
  // that many have arrived, the others over what arrived.
  const bool good = (!readBinary || received >= blockLength) &&
                    CheckBlock(area, static_cast<int16_t>(readBinary ? blockLength : received));
  if (good && readBinary) return runRecord.reason;  // kvk.txd not written, as noted
  // REQUEST ICC and EJECT ICC fail only on a good block's status word;
  // SELECT FILE reads any block's, RESET CT fails on a bad block.
  if (!good) {
    const bool cut = readBinary ? received < blockLength : received != blockLength;
    return cut ? Reason::CheckLength : Reason::CheckLrc;
  }
  runRecord.statusWord = static_cast<uint16_t>(area[3] << 8 | area[4]);
  return Reason::StatusWord;
}

}  // namespace

// The steps after RESYNCH each send a frame of their own, in their fixed
// order: a new frame is the next step, the same one again a resend.
void NoteExchange(const uint8_t* frame) {
  RunRecord& r = runRecord;
  if (frame == r.lastFrame) {
    ++r.resends;
  } else {
    r.stage = r.lastFrame == nullptr ? Stage::RequestIcc
                                     : static_cast<Stage>(static_cast<uint8_t>(r.stage) + 1);
  }
  r.lastFrame = frame;
  r.timeoutsBeforeLastFrame = TransmitTimeouts();
}

void NoteDataFileFailure(Reason reason) {
  if (runRecord.reason >= Reason::FileCreate) return;  // a later one follows from the first
  runRecord.reason = reason;
  runRecord.dosError = LastFileError();
}

void JudgeRead(const Karte& karte, int32_t result) {
  RunRecord& r = runRecord;
  if (karte.serial.status == -1) {
    r.stage = Stage::PortAbsent;
    r.reason = Reason::NoPort;
    return;
  }
  r.reason = result == 1 ? Reason::CardRead : ReplyFault(karte, r.stage);
}
