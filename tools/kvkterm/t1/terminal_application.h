// What the terminal does with the commands inside I-blocks: CT-BCS
// commands for the terminal itself (REQUEST ICC, EJECT ICC, RESET CT) and
// ISO/IEC 7816-4 commands passed to the KVK card (SELECT FILE, READ BINARY).
#pragma once

#include <string>

#include "tools/kvkterm/t1/faults.h"
#include "tools/kvkterm/t1/nanos.h"
#include "tools/kvkterm/t1/t1_block.h"

namespace kvkterm {

constexpr uint8_t CLA_CT_BCS = 0x20;
constexpr uint8_t CLA_ISO = 0x00;
constexpr uint8_t INS_RESET_CT = 0x11;
constexpr uint8_t INS_REQUEST_ICC = 0x12;
constexpr uint8_t INS_EJECT_ICC = 0x15;
constexpr uint8_t INS_SELECT_FILE = 0xA4;
constexpr uint8_t INS_READ_BINARY = 0xB0;

extern const Bytes KVK_AID;  // D2 76 00 00 01 01

struct Response {
  uint8_t node = NODE_TERMINAL;  // who answers: the terminal or the card
  Bytes data;
  uint8_t sw1 = 0x90;
  uint8_t sw2 = 0x00;
  std::string text;  // "REQUEST ICC: card present"
  Nanos waited = 0;  // time the command itself takes (waiting for a card)

  Bytes Inf() const;
};

// "REQUEST ICC interface 1, wait 1 s", "READ BINARY offset 0, Le 256", ...
std::string DescribeCommand(uint8_t destination, const Bytes& inf);

class TerminalApplication {
 public:
  TerminalApplication(Bytes cardImage, const Faults& faults);

  Response Execute(uint8_t destination, const Bytes& inf);

  bool cardInserted() const { return cardInserted_; }
  bool cardActive() const { return cardActive_; }
  bool applicationSelected() const { return selected_; }

 private:
  Response ExecuteTerminalCommand(const Bytes& inf);
  Response ExecuteCardCommand(const Bytes& inf);
  Response RequestIcc(const Bytes& inf);
  Response EjectIcc(const Bytes& inf);
  Response ResetCt(const Bytes& inf);
  Response SelectFile(const Bytes& inf);
  Response ReadBinary(const Bytes& inf);

  Bytes image_;
  const Faults& faults_;
  bool cardInserted_ = true;
  bool cardActive_ = false;
  bool selected_ = false;
};

}  // namespace kvkterm
