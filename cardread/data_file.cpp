// kvk.txd: one line per card field, key text and value, in code page 437.
#include "cardread/karte.h"
#include "cardread/run_record.h"
#include "platform/file.h"

namespace {

struct Field {
  uint8_t tag;
  const char* key;
};

// The card's fields in the order they stand on the card. The checksum row
// is never reached: only the first 16 rows are written.
constexpr Field FIELDS[17] = {
    {0x80, "KrankenkassenName="},
    {0x81, "KrankenkassenNummer="},
    {0x8F, "VKNR="},
    {0x82, "VersichertenNummer="},
    {0x83, "VersichertenStatus="},
    {0x90, "StatusErgaenzung="},
    {0x84, "Titel="},
    {0x85, "Vorname="},
    {0x86, "Namenszusatz="},
    {0x87, "FamilienName="},
    {0x88, "GeburtsDatum="},
    {0x89, "StrasseHausNr="},
    {0x8A, "WohnsitzLaenderCode="},
    {0x8B, "Postleitzahl="},
    {0x8C, "Ortsname="},
    {0x8D, "GueltigkeitsDatum="},
    {0x8E, "Pruefsumme"},
};
constexpr int WRITTEN_ROWS = 16;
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
  TextFile file("kvk.txd");
  if (!file.IsOpen()) {
    NoteDataFileFailure(Reason::FileCreate);
    return false;
  }
  bool complete = true;

  uint16_t p = 0;
  while (p < REPLY_COPY_SIZE && replyCopy[p] != FIRST_TAG) ++p;
  // Without a first tag, or once a field runs past the receive area, every
  // row from there on is written as its key alone.
  bool walking = p < REPLY_COPY_SIZE;

  for (int row = 0; row < WRITTEN_ROWS; ++row) {
    char text[LINE_LIMIT + 1];
    uint16_t length = 0;
    for (const char* k = FIELDS[row].key; *k; ++k) text[length++] = *k;

    if (walking && p + 1u < RECEIVE_AREA_SIZE && receiveArea[p] == FIELDS[row].tag) {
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
    } else if (walking && p + 1u >= RECEIVE_AREA_SIZE) {
      walking = false;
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
