// kvk.txd: one line per card field, key text and value, in code page 437.
#include "cardread/karte.h"
#include "cardread/run_record.h"
#include "platform/file.h"

namespace {

// The card's fields in the order they stand on the card, as far as they are
// written (the checksum field, tag 0x8E, follows them): their tags, and
// their keys one after the other, each ended by a zero.
constexpr int WRITTEN_ROWS = 16;
constexpr uint8_t TAGS[WRITTEN_ROWS] = {0x80, 0x81, 0x8F, 0x82, 0x83, 0x90, 0x84, 0x85,
                                        0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D};
constexpr char KEYS[] =
    "KrankenkassenName=\0KrankenkassenNummer=\0VKNR=\0VersichertenNummer=\0"
    "VersichertenStatus=\0StatusErgaenzung=\0Titel=\0Vorname=\0Namenszusatz=\0"
    "FamilienName=\0GeburtsDatum=\0StrasseHausNr=\0WohnsitzLaenderCode=\0"
    "Postleitzahl=\0Ortsname=\0GueltigkeitsDatum=";
constexpr uint8_t FIRST_TAG = 0x80;
constexpr uint16_t VALUE_LIMIT = 29;  // value buffer of 30 with its terminating zero
constexpr uint16_t LINE_LIMIT = 49;   // longest key (20) plus the longest value

// DIN 66003 puts the German letters where ASCII has brackets and bars.
uint8_t ToCodePage437(uint8_t c) {
  switch (c) {
    case 0x5B:
      return 0x8E;  // Ä
    case 0x5C:
      return 0x99;  // Ö
    case 0x5D:
      return 0x9A;  // Ü
    case 0x7B:
      return 0x84;  // ä
    case 0x7C:
      return 0x94;  // ö
    case 0x7D:
      return 0x81;  // ü
    default:
      return c;
  }
}

}  // namespace

bool Karte::WriteDataFile() {
  TextFile file(DATA_FILE_NAME);
  if (!file.IsOpen()) {
    NoteDataFileFailure(Reason::FileCreate);
    return false;
  }
  bool complete = true;

  // The walk over the reply: p the next tag's offset in the receive area.
  // It stops for good without a first tag, or once a field runs past the
  // receive area: every row from there on is written as its key alone.
  uint16_t p = 0;
  while (p < REPLY_COPY_SIZE && replyCopy[p] != FIRST_TAG) ++p;
  bool walking = p < REPLY_COPY_SIZE;

  const char* key = KEYS;
  for (int row = 0; row < WRITTEN_ROWS; ++row) {
    char text[LINE_LIMIT + 1];
    uint16_t length = 0;
    for (; *key; ++key) text[length++] = *key;
    ++key;

    if (walking && p + 1u < RECEIVE_AREA_SIZE && receiveArea[p] == TAGS[row]) {
      const uint16_t valueLength = receiveArea[p + 1];
      const uint16_t value = static_cast<uint16_t>(p + 2);
      if (value + valueLength > RECEIVE_AREA_SIZE) {
        walking = false;
      } else {
        for (uint16_t i = 0; i < valueLength && i < VALUE_LIMIT; ++i) {
          const uint8_t c = receiveArea[value + i];
          if (c == 0) break;  // the value is a zero-terminated text
          text[length++] = static_cast<char>(ToCodePage437(c));
        }
        p = static_cast<uint16_t>(value + valueLength);
      }
    }
    text[length++] = '\n';
    if (!file.Write(text, length)) {
      NoteDataFileFailure(Reason::FileWrite);
      complete = false;
    }
  }
  if (!file.Close()) {
    NoteDataFileFailure(file.Fits() ? Reason::FileClose : Reason::FileLength);
    return false;
  }
  return complete;
}
