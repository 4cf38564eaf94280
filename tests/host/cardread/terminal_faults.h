// What CARDREAD's reads against the simulated card terminal expect, for the
// host tests and for the shipped file on the emulated PC alike: kvk.txd for
// a card file, the frames CARDREAD sends, and each terminal fault's end.
#pragma once

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/host/cardread/card_replies.h"
#include "tools/kvkterm/t1/faults.h"

namespace card_test {

inline const char* const KEYS[16] = {
    "KrankenkassenName",   "KrankenkassenNummer", "VKNR",         "VersichertenNummer",
    "VersichertenStatus",  "StatusErgaenzung",    "Titel",        "Vorname",
    "Namenszusatz",        "FamilienName",        "GeburtsDatum", "StrasseHausNr",
    "WohnsitzLaenderCode", "Postleitzahl",        "Ortsname",     "GueltigkeitsDatum"};

// What kvk.txd must hold for a card file, worked out from the file alone:
// German letters in code page 437, ß as DIN 66003 has it (0x7E), values cut
// to 29 bytes.
inline std::string ExpectedFile(const std::string& cardFile) {
  std::ifstream in(cardFile);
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

struct FaultCase {
  const char* name;
  void (*set)(kvkterm::Faults&);
  std::vector<Frame> frames;
  int exitCode;
  bool fileWritten;
};

inline const std::vector<Frame> ALL = {RESYNCH, REQUEST, SELECT, READ, EJECT, RESET};

// Each terminal fault with a path of its own through the program: the
// frames CARDREAD sends, its exit code, whether kvk.txd is written.
inline const FaultCase FAULTS[] = {
    {"None", [](kvkterm::Faults&) {}, ALL, 1, true},
    {"NoCard", [](kvkterm::Faults& f) { f.noCard = true; }, {RESYNCH, REQUEST, SELECT}, 0, false},
    {"ResetFails", [](kvkterm::Faults& f) { f.resetFails = true; }, {RESYNCH, REQUEST}, 0, false},
    {"WrongCard",
     [](kvkterm::Faults& f) { f.wrongCard = true; },
     {RESYNCH, REQUEST, SELECT},
     0,
     false},
    {"RBlockOnSelect",
     [](kvkterm::Faults& f) { f.rBlockStep = 3; },
     {RESYNCH, REQUEST, SELECT, SELECT, READ, EJECT, RESET},
     1,
     true},
    {"EdcErrorOnEject",
     [](kvkterm::Faults& f) { f.rBlockStep = 5; },
     {RESYNCH, REQUEST, SELECT, READ, EJECT, EJECT, RESET},
     1,
     true},
    {"OtherRBlockOnEject",
     [](kvkterm::Faults& f) {
       f.rBlockStep = 5;
       f.rBlockPcb = 0x81;
     },
     {RESYNCH, REQUEST, SELECT, READ, EJECT},
     0,
     true},
    // An R-block passes the LRC check over its LEN + 4 bytes, but is no card data.
    {"RBlockOnReadBinary",
     [](kvkterm::Faults& f) { f.rBlockStep = 4; },
     {RESYNCH, REQUEST, SELECT, READ},
     0,
     true},
    {"BadLrcOnRequestIcc", [](kvkterm::Faults& f) { f.badLrcStep = 2; }, ALL, 1, true},
    {"BadLrcOnReadBinary",
     [](kvkterm::Faults& f) { f.badLrcStep = 4; },
     {RESYNCH, REQUEST, SELECT, READ},
     0,
     true},
    {"BadLrcOnResetCt", [](kvkterm::Faults& f) { f.badLrcStep = 6; }, ALL, 0, true},
    {"CardRemovedAtEject",
     [](kvkterm::Faults& f) { f.ejectRemoved = true; },
     {RESYNCH, REQUEST, SELECT, READ, EJECT},
     0,
     true},
    {"ResetCtFails", [](kvkterm::Faults& f) { f.resetCtFails = true; }, ALL, 0, true},
    {"SilentFromRequestIcc",
     [](kvkterm::Faults& f) { f.silentFromStep = 2; },
     {RESYNCH, REQUEST, SELECT},
     0,
     false},
    {"ShortReadBinary",
     [](kvkterm::Faults& f) {
       f.shortReply = {4, 30};
     },
     {RESYNCH, REQUEST, SELECT, READ},
     0,
     true},
    {"LongStatusReply",
     [](kvkterm::Faults& f) {
       f.longReply = {2, 2};
     },
     ALL, 1, true},
    {"SlowButInTime",
     [](kvkterm::Faults& f) {
       f.stepDelayMs = {3, 1300};
     },
     ALL, 1, true},
    {"TooSlow",
     [](kvkterm::Faults& f) {
       f.stepDelayMs = {3, 1700};
     },
     {RESYNCH, REQUEST, SELECT},
     0,
     false},
    {"FloodOnReadBinary",
     [](kvkterm::Faults& f) {
       f.flood = {4, 1000};
     },
     {RESYNCH, REQUEST, SELECT, READ},
     0,
     true},
};

}  // namespace card_test
