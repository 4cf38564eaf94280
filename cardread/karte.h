// The card object: the line to the terminal, the receive area that every
// reply is copied into, and the read sequence.
#pragma once

#include <stdint.h>

#include "cardread/serial.h"

constexpr uint16_t RECEIVE_AREA_SIZE = 489;
constexpr uint16_t REPLY_COPY_SIZE = 255;
// The card's data file, in the current directory.
inline constexpr char DATA_FILE_NAME[] = "kvk.txd";

// What a step gives besides 1 (passed). 4 is ours: no memory for the copy.
constexpr int32_t STEP_PASSED = 1;
constexpr int32_t STEP_BAD_STATUS = 0;
constexpr int32_t STEP_BAD_BLOCK = 2;
constexpr int32_t STEP_CARD_REMOVED = 3;
constexpr int32_t STEP_NO_MEMORY = 4;
constexpr int32_t STEP_RESET_FAILED = 5;
constexpr int32_t STEP_FILE_NOT_FOUND = 6;

class Karte {
 public:
  // Opens the line to the terminal on COM `port` (1-4), or leaves
  // serial.status at -1 when the BIOS lists no such port. Sends nothing.
  explicit Karte(int16_t port);

  // The whole read sequence, once: 1 when every step passed, else 0.
  int32_t Read();

  // The steps, in the order Read runs them.
  int32_t Resynch();
  int32_t RequestIcc();
  int32_t SelectApplication();
  int32_t ReadBinary();
  int32_t EjectIcc();
  int32_t ResetCt();

  int32_t Exchange(const uint8_t* frame, int32_t frameLength, uint8_t* area,
                   int32_t expectedLength);
  // Writes kvk.txd from the READ BINARY reply. True when the file holds all
  // 16 lines: created, every line written in full, closed. Nothing is
  // reported either way.
  bool WriteDataFile();

  uint8_t receiveArea[RECEIVE_AREA_SIZE];
  uint16_t frameLength;
  uint16_t expectedReplyLength;
  uint16_t receivedCount;
  uint8_t* replyCopy;
  Serial serial;

 private:
  // Sets the lengths, exchanges the frame and keeps the received count.
  void Send(const uint8_t* frame, uint16_t length, uint16_t replyLength);
  uint16_t StatusWord() const;
};
