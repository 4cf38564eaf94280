// The 16 rows of kvk.txd as the fuzz targets expect them, written out here
// on their own so that the program's table is checked, not reused.
#pragma once

#include <stdint.h>

struct ExpectedRow {
  uint8_t tag;
  const char* key;
};

constexpr int DATA_FILE_ROWS = 16;
constexpr unsigned VALUE_LIMIT = 29;

inline constexpr ExpectedRow EXPECTED_ROWS[DATA_FILE_ROWS] = {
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
};

// DIN 66003 German letters to code page 437; every other byte stays.
inline uint8_t ExpectedConversion(uint8_t c) {
  switch (c) {
    case 0x5B:
      return 0x8E;
    case 0x5C:
      return 0x99;
    case 0x5D:
      return 0x9A;
    case 0x7B:
      return 0x84;
    case 0x7C:
      return 0x94;
    case 0x7D:
      return 0x81;
    default:
      return c;
  }
}
