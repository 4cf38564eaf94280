#include "cardread/karte.h"

#include "cardread/block.h"
#include "cardread/frames.h"
#include "cardread/run_record.h"
#include "platform/file.h"
#include "platform/heap.h"

namespace {

constexpr uint16_t SW_OK = 0x9000;
constexpr uint16_t SW_CARD_REMOVED = 0x9001;  // EJECT ICC
constexpr uint16_t SW_NO_CARD = 0x6200;       // REQUEST ICC: none within the wait
constexpr uint16_t SW_RESET_NOT_SUCCESSFUL = 0x6400;
constexpr uint16_t SW_FILE_NOT_FOUND = 0x6A82;  // SELECT FILE

// R(N(R)=1) with an EDC or parity error, and with another error.
constexpr uint8_t PCB_R_EDC_ERROR = 0x91;
constexpr uint8_t PCB_R_OTHER_ERROR = 0x92;

constexpr uint16_t STATUS_REPLY_LENGTH = 6;  // NAD PCB LEN SW1 SW2 LRC
constexpr uint16_t READ_BINARY_REPLY_LENGTH = 224;

}  // namespace

// The receive area starts cleared, so that bytes no reply wrote are zeros.
Karte::Karte(int16_t port)
    : receiveArea(),
      frameLength(0),
      expectedReplyLength(0),
      receivedCount(0),
      replyCopy(nullptr),
      serial(port) {}

int32_t Karte::Read() {
  if (serial.status == -1) return 0;
  Resynch();
  int32_t result = RequestIcc();
  if (result == STEP_PASSED) result = SelectApplication();
  if (result == STEP_PASSED) result = ReadBinary();
  if (result == STEP_PASSED) result = EjectIcc();
  if (result == STEP_PASSED) result = ResetCt();
  return result == STEP_PASSED ? 1 : 0;
}

int32_t Karte::Exchange(const uint8_t* frame, int32_t length, uint8_t* area, int32_t expected) {
  return serial.Exchange(frame, length, area, expected);
}

void Karte::Send(const uint8_t* frame, uint16_t length, uint16_t replyLength) {
  NoteExchange(frame);
  frameLength = length;
  expectedReplyLength = replyLength;
  receivedCount =
      static_cast<uint16_t>(Exchange(frame, frameLength, receiveArea, expectedReplyLength));
}

uint16_t Karte::StatusWord() const {
  return static_cast<uint16_t>(receiveArea[3] << 8 | receiveArea[4]);
}

int32_t Karte::Resynch() {
  // The RESYNCH response is not looked at, and the count is not kept.
  frameLength = sizeof RESYNCH_REQUEST;
  expectedReplyLength = 4;
  Exchange(RESYNCH_REQUEST, frameLength, receiveArea, expectedReplyLength);
  return STEP_PASSED;
}

int32_t Karte::RequestIcc() {
  Send(REQUEST_ICC, sizeof REQUEST_ICC, STATUS_REPLY_LENGTH);
  if (!CheckBlock(receiveArea, static_cast<int16_t>(receivedCount))) return STEP_PASSED;
  switch (StatusWord()) {
    case SW_OK:
    case SW_NO_CARD:
      return STEP_PASSED;
    case SW_RESET_NOT_SUCCESSFUL:
      return STEP_RESET_FAILED;
    default:
      return STEP_BAD_STATUS;
  }
}

int32_t Karte::SelectApplication() {
  Send(SELECT_KVK_APPLICATION, sizeof SELECT_KVK_APPLICATION, STATUS_REPLY_LENGTH);
  // The terminal asks for the block again: send the same I-block once more.
  if (IsRBlock(receiveArea[1])) {
    Send(SELECT_KVK_APPLICATION, sizeof SELECT_KVK_APPLICATION, STATUS_REPLY_LENGTH);
  }
  switch (StatusWord()) {
    case SW_OK:
      return STEP_PASSED;
    case SW_FILE_NOT_FOUND:
      return STEP_FILE_NOT_FOUND;
    default:
      return STEP_BAD_STATUS;
  }
}

int32_t Karte::ReadBinary() {
  // kvk.txd's write is checked against the drive's room, which DOS may take
  // long to count the first time: it counts before the frame goes out, not
  // between the reply and EJECT ICC.
  CountFreeClustersAhead();
  Send(READ_BINARY, sizeof READ_BINARY, READ_BINARY_REPLY_LENGTH);
  replyCopy = static_cast<uint8_t*>(AllocateMemory(REPLY_COPY_SIZE));
  if (!replyCopy) return STEP_NO_MEMORY;
  for (uint16_t i = 0; i < REPLY_COPY_SIZE; ++i) replyCopy[i] = receiveArea[i];
  // The file is written before the reply is checked, whatever it holds. A
  // card whose kvk.txd is not there in full has not been read: the caller
  // would take an old or empty file for this card's.
  const bool written = WriteDataFile();
  const int16_t blockLength = static_cast<int16_t>(receiveArea[2] + 4);  // prologue, INF, LRC
  // A block counts only as far as its bytes arrived: without a reply the
  // area holds the cleared buffer, and four zeros pass the LRC check. An
  // R-block (the terminal could not read the frame) has a good LRC over its
  // LEN + 4 bytes too, but holds no card data.
  if (!written || receivedCount < blockLength || IsRBlock(receiveArea[1])) return STEP_BAD_BLOCK;
  return CheckBlock(receiveArea, blockLength) ? STEP_PASSED : STEP_BAD_BLOCK;
}

int32_t Karte::EjectIcc() {
  Send(EJECT_ICC, sizeof EJECT_ICC, STATUS_REPLY_LENGTH);
  if (receiveArea[1] == PCB_R_EDC_ERROR || receiveArea[1] == PCB_R_OTHER_ERROR) {
    Send(EJECT_ICC, sizeof EJECT_ICC, STATUS_REPLY_LENGTH);
  }
  if (!CheckBlock(receiveArea, static_cast<int16_t>(receivedCount))) return STEP_PASSED;
  switch (StatusWord()) {
    case SW_OK:
      return STEP_PASSED;
    case SW_CARD_REMOVED:
      return STEP_CARD_REMOVED;
    default:
      return STEP_BAD_STATUS;
  }
}

int32_t Karte::ResetCt() {
  Send(RESET_CT, sizeof RESET_CT, STATUS_REPLY_LENGTH);
  if (!CheckBlock(receiveArea, static_cast<int16_t>(receivedCount))) return STEP_BAD_BLOCK;
  switch (StatusWord()) {
    case SW_OK:
      return STEP_PASSED;
    case SW_RESET_NOT_SUCCESSFUL:
      return STEP_RESET_FAILED;
    default:
      return STEP_BAD_STATUS;
  }
}
