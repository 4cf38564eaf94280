// What the emulated PC's CARDREAD tables share: kvk.txd for the sample card
// and the frames CARDREAD sends.
#pragma once

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/host/cardread/card_replies.h"

namespace x86 {

inline const char* const KEYS[16] = {
    "KrankenkassenName",   "KrankenkassenNummer", "VKNR",         "VersichertenNummer",
    "VersichertenStatus",  "StatusErgaenzung",    "Titel",        "Vorname",
    "Namenszusatz",        "FamilienName",        "GeburtsDatum", "StrasseHausNr",
    "WohnsitzLaenderCode", "Postleitzahl",        "Ortsname",     "GueltigkeitsDatum"};

// kvk.txd for the sample card, from the card file alone (as the host tests
// work it out): code page 437, ß as 7Eh, values cut to 29 bytes.
inline std::string ExpectedFile() {
  std::ifstream in(KVK_SAMPLE_CARD);
  std::map<std::string, std::string> values;
  for (std::string text; std::getline(in, text);) {
    if (text.empty() || text[0] == '#') continue;
    const size_t eq = text.find('=');
    values[text.substr(0, eq)] = text.substr(eq + 1);
  }
  const std::pair<const char*, char> letters[] = {{"ä", '\x84'}, {"ö", '\x94'}, {"ü", '\x81'},
                                                  {"Ä", '\x8E'}, {"Ö", '\x99'}, {"Ü", '\x9A'},
                                                  {"ß", '~'}};
  std::string file;
  for (const char* key : KEYS) {
    std::string value = values[key];
    for (const auto& [utf8, cp437] : letters) {
      for (size_t at; (at = value.find(utf8)) != std::string::npos;) {
        value.replace(at, std::string(utf8).size(), 1, cp437);
      }
    }
    file += std::string(key) + "=" + value.substr(0, 29) + "\r\n";
  }
  return file;
}

enum Frame { RESYNCH, REQUEST, SELECT, READ, EJECT, RESET };
inline const Bytes* const FRAMES[] = {&FRAME_RESYNCH,     &FRAME_REQUEST_ICC, &FRAME_SELECT,
                                      &FRAME_READ_BINARY, &FRAME_EJECT,       &FRAME_RESET_CT};
inline const std::vector<Frame> ALL = {RESYNCH, REQUEST, SELECT, READ, EJECT, RESET};

}  // namespace x86
