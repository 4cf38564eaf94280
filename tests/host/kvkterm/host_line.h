// Drives a Terminal the way a host on the serial line would: sends a block,
// collects what comes back, and keeps the clock moving past each reply.
#pragma once

#include <string>
#include <vector>

#include "tools/kvkterm/card/card_file.h"
#include "tools/kvkterm/card/card_image.h"
#include "tools/kvkterm/t1/terminal.h"

namespace kvkterm {

// The read sequence's blocks as the host sends them.
inline const char* const RESYNCH = "12 C0 00 D2";
inline const char* const REQUEST_ICC = "12 00 06 20 12 01 00 01 01 27";
inline const char* const SELECT_KVK = "02 40 0B 00 A4 04 00 06 D2 76 00 00 01 01 4B";
inline const char* const READ_BINARY = "02 00 05 00 B0 00 00 00 B7";
inline const char* const EJECT_ICC = "12 40 05 20 15 01 01 01 63";
inline const char* const RESET_CT = "12 00 05 20 11 00 00 00 26";
inline const std::vector<const char*> READ_SEQUENCE = {RESYNCH,     REQUEST_ICC, SELECT_KVK,
                                                       READ_BINARY, EJECT_ICC,   RESET_CT};

inline Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  std::string digits;
  for (const char c : hex) {
    if (c != ' ') digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

inline const char* const TEST_CARD =
    "KrankenkassenName=BKK Test\n"
    "KrankenkassenNummer=1234567\n"
    "VersichertenNummer=123456789\n"
    "Vorname=Jörg\n"
    "FamilienName=Weiß\n"
    "Ortsname=Köln\n";

inline Bytes CardImageOf(const std::string& text) {
  return BuildCardImage(ParseCardText(text).fields).image;
}

inline TerminalConfig ConfigWith(const Faults& faults, const std::string& card = TEST_CARD) {
  TerminalConfig config;
  config.cardImage = CardImageOf(card);
  config.faults = faults;
  return config;
}

class HostLine {
 public:
  explicit HostLine(const Faults& faults = {}, const std::string& card = TEST_CARD)
      : terminal(ConfigWith(faults, card)) {}

  // Sends `hex` at `now`; returns every byte the terminal sends in answer.
  // The clock then stands 10 ms after the answer's last byte.
  Bytes Send(const std::string& hex) { return SendBytes(FromHex(hex)); }
  Bytes SendBytes(const Bytes& bytes) {
    last = terminal.Receive(bytes, now);
    Bytes reply;
    Nanos end = now;
    for (const Transmission& t : last) {
      reply.insert(reply.end(), t.bytes.begin(), t.bytes.end());
      end = t.start + t.bytes.size() * CHARACTER_TIME_9600_8E1;
    }
    now = end + 10 * MILLISECOND;
    return reply;
  }

  Terminal terminal;
  Nanos now = SECOND;
  std::vector<Transmission> last;
};

}  // namespace kvkterm
