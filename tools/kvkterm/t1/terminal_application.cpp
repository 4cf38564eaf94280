/*
 * Carries out the commands found in I-blocks for a simulated terminal with one card slot, and
 * answers each with data and a status word. Execute routes by destination node. The card state
 * builds up in order: inserted, active after REQUEST ICC or a card reset, selected after SELECT
 * FILE; READ BINARY needs all three, and a reset or eject takes the state back down. The fault
 * knobs are read through a reference at every command, so a change acts on the next one.
 * DescribeCommand only makes trace text and touches no state.
 */
#include "tools/kvkterm/t1/terminal_application.h"

#include <stdio.h>

#include <algorithm>

namespace kvkterm {

// A const at namespace scope is private to its file by default; the extern declaration in the
// header is what makes this one visible elsewhere.
const Bytes KVK_AID = {0xD2, 0x76, 0x00, 0x00, 0x01, 0x01};

namespace {

// Answer to reset of a synchronous memory card (2-wire protocol).
const Bytes MEMORY_CARD_ATR = {0xA2, 0x13, 0x10, 0x91};
// The last two bytes of the full answer to reset.
const Bytes MEMORY_CARD_HISTORICAL = {0x10, 0x91};

// The largest data part of one reply: INF holds at most 254 bytes, two of
// them the status word.
constexpr size_t MAX_REPLY_DATA = MAX_INF_SIZE - 2;

Response Status(uint8_t node, uint8_t sw1, uint8_t sw2, std::string text) {
  Response response;
  response.node = node;
  response.sw1 = sw1;
  response.sw2 = sw2;
  response.text = std::move(text);
  return response;
}

// The data of a command with Lc: the bytes after Lc, or empty when the
// command has none or its Lc does not fit the INF.
Bytes CommandData(const Bytes& inf) {
  // Four header bytes, Lc and one data byte make the minimum of 6. For 00 A4 04 00 06 D2 76 00 00
  // 01 01 the size is 11 = 5 + 6 and the six bytes after Lc come back. Bytes behind the data, such
  // as an Le, are ignored.
  if (inf.size() < 6) return {};
  const size_t lc = inf[4];
  if (lc == 0 || inf.size() < 5 + lc) return {};
  return Bytes(inf.begin() + 5, inf.begin() + 5 + lc);
}

// REQUEST ICC's data, in its short form, is the waiting time in seconds.
int WaitSeconds(const Bytes& inf) {
  const Bytes data = CommandData(inf);
  // 20 12 01 00 01 05 waits 5 s; missing data or more than one byte counts as no wait.
  return data.size() == 1 ? data[0] : 0;
}

// A format with a single conversion simply leaves b unused. Text beyond 95 characters is cut off.
std::string Format(const char* format, int a, int b = 0) {
  char text[96];
  snprintf(text, sizeof text, format, a, b);
  return text;
}

}  // namespace

Bytes Response::Inf() const {
  Bytes inf = data;
  inf.push_back(sw1);
  inf.push_back(sw2);
  return inf;
}

// Follows the same routing as Execute: anything not addressed to the card is read as a terminal
// command. A class or instruction without a case of its own falls through to the plain CLA/INS
// text at the end.
std::string DescribeCommand(uint8_t destination, const Bytes& inf) {
  if (inf.size() < 4) return "short command (" + std::to_string(inf.size()) + " bytes)";
  const uint8_t cla = inf[0], ins = inf[1], p1 = inf[2], p2 = inf[3];
  if (destination != NODE_CARD && cla == CLA_CT_BCS) {
    switch (ins) {
      case INS_REQUEST_ICC:
        return Format("REQUEST ICC interface %d, wait %d s", p1, WaitSeconds(inf)) +
               (p2 == 0 ? "" : Format(", P2 %02X", p2));
      case INS_EJECT_ICC:
        return Format("EJECT ICC interface %d, P2 %02X", p1, p2);
      case INS_RESET_CT:
        return p1 == 0 ? "RESET CT" : Format("RESET CT interface %d", p1);
    }
  }
  if (destination == NODE_CARD && cla == CLA_ISO) {
    switch (ins) {
      case INS_SELECT_FILE: {
        std::string text = Format("SELECT FILE P1 %02X", p1);
        const Bytes aid = CommandData(inf);
        if (!aid.empty()) text += " " + Hex(aid);
        if (aid == KVK_AID) text += " (KVK)";
        return text;
      }
      case INS_READ_BINARY: {
        // Le 00 stands for 256, and a command without an Le byte shows 0.
        const int le = inf.size() >= 5 ? (inf[4] ? inf[4] : 256) : 0;
        return Format("READ BINARY offset %d, Le %d", (p1 & 0x7F) << 8 | p2, le);
      }
    }
  }
  return Format("CLA %02X INS %02X", cla, ins);
}

// Only the image is taken over; the Faults object must outlive this one.
TerminalApplication::TerminalApplication(Bytes cardImage, const Faults& faults)
    : image_(std::move(cardImage)), faults_(faults) {}

Response TerminalApplication::Execute(uint8_t destination, const Bytes& inf) {
  if (destination == NODE_CARD) return ExecuteCardCommand(inf);
  return ExecuteTerminalCommand(inf);
}

Response TerminalApplication::ExecuteTerminalCommand(const Bytes& inf) {
  // The length is tested first because the class test and the handlers read the four header bytes
  // without checking again.
  if (inf.size() < 4) return Status(NODE_TERMINAL, 0x67, 0x00, "wrong length");
  if (inf[0] != CLA_CT_BCS) return Status(NODE_TERMINAL, 0x6E, 0x00, "class not supported");
  switch (inf[1]) {
    case INS_REQUEST_ICC:
      return RequestIcc(inf);
    case INS_EJECT_ICC:
      return EjectIcc(inf);
    case INS_RESET_CT:
      return ResetCt(inf);
    default:
      return Status(NODE_TERMINAL, 0x6D, 0x00, "instruction not supported");
  }
}

Response TerminalApplication::RequestIcc(const Bytes& inf) {
  if (inf[2] != 1) return Status(NODE_TERMINAL, 0x6A, 0x00, "REQUEST ICC: no such interface");
  // No card can turn up during the wait, so the full time is reported in waited and the caller
  // delays the answer by it; nothing blocks here.
  if (faults_.noCard || !cardInserted_) {
    const int wait = WaitSeconds(inf);
    Response response =
        Status(NODE_TERMINAL, 0x62, 0x00, Format("REQUEST ICC: no card within %d s", wait));
    response.waited = static_cast<Nanos>(wait) * SECOND;
    return response;
  }
  // A card that is already active is simply reset again, so that a reader
  // that stopped halfway through its last run starts over cleanly.
  cardActive_ = false;
  selected_ = false;
  // Tested after the state has been cleared, so a failed reset leaves no active card behind.
  if (faults_.resetFails) return Status(NODE_TERMINAL, 0x64, 0x00, "REQUEST ICC: reset failed");
  cardActive_ = true;
  Response response = Status(NODE_TERMINAL, 0x90, 0x00, "REQUEST ICC: card present");
  // P2 chooses the data: 01 the whole answer to reset, 02 its historical bytes, any other value
  // just the status word.
  if (inf[3] == 0x01) response.data = MEMORY_CARD_ATR;
  if (inf[3] == 0x02) response.data = MEMORY_CARD_HISTORICAL;
  return response;
}

Response TerminalApplication::EjectIcc(const Bytes& inf) {
  if (inf[2] != 1) return Status(NODE_TERMINAL, 0x6A, 0x00, "EJECT ICC: no such interface");
  cardActive_ = false;
  selected_ = false;
  // 90 01 is given once, when the card leaves the slot. Later ejects find it gone and answer 90
  // 00, and REQUEST ICC then reports no card.
  if (faults_.ejectRemoved && cardInserted_) {
    cardInserted_ = false;
    return Status(NODE_TERMINAL, 0x90, 0x01, "EJECT ICC: card removed");
  }
  return Status(NODE_TERMINAL, 0x90, 0x00, "EJECT ICC: done");
}

Response TerminalApplication::ResetCt(const Bytes& inf) {
  // Cleared before P1 is looked at, so even a RESET CT that fails or names another interface ends
  // the card session.
  cardActive_ = false;
  selected_ = false;
  // P1 0 resets the terminal and leaves the card inactive until the next REQUEST ICC. P1 1
  // activates the card again, but an application must still be selected.
  if (inf[2] == 0) {
    if (faults_.resetCtFails) return Status(NODE_TERMINAL, 0x64, 0x00, "RESET CT: failed");
    return Status(NODE_TERMINAL, 0x90, 0x00, "RESET CT: done");
  }
  if (inf[2] != 1) return Status(NODE_TERMINAL, 0x6A, 0x00, "RESET CT: no such interface");
  if (faults_.noCard || !cardInserted_ || faults_.resetFails) {
    return Status(NODE_TERMINAL, 0x64, 0x00, "RESET CT: card reset failed");
  }
  cardActive_ = true;
  return Status(NODE_TERMINAL, 0x90, 0x00, "RESET CT: card reset");
}

Response TerminalApplication::ExecuteCardCommand(const Bytes& inf) {
  // The terminal answers here, as there is no card to do so, and the host sees that in the NAD.
  // noCard is tested as well because the knob may be set while cardActive_ is still true.
  if (!cardActive_ || faults_.noCard) {
    return Status(NODE_TERMINAL, 0x6F, 0x00, "no active card");
  }
  if (inf.size() < 4) return Status(NODE_CARD, 0x67, 0x00, "wrong length");
  if (inf[0] != CLA_ISO) return Status(NODE_CARD, 0x6E, 0x00, "class not supported");
  switch (inf[1]) {
    case INS_SELECT_FILE:
      return SelectFile(inf);
    case INS_READ_BINARY:
      return ReadBinary(inf);
    default:
      return Status(NODE_CARD, 0x6D, 0x00, "instruction not supported");
  }
}

Response TerminalApplication::SelectFile(const Bytes& inf) {
  // A failed SELECT FILE also drops the earlier selection, so READ BINARY is refused after it.
  selected_ = false;
  if (inf[2] != 0x04) return Status(NODE_CARD, 0x6A, 0x86, "SELECT FILE: P1 not supported");
  // The AID must match in full. Data whose Lc does not fit arrives here empty and is answered as
  // not found.
  if (faults_.wrongCard || CommandData(inf) != KVK_AID) {
    return Status(NODE_CARD, 0x6A, 0x82, "SELECT FILE: application not found");
  }
  selected_ = true;
  return Status(NODE_CARD, 0x90, 0x00, "SELECT FILE: KVK application selected");
}

Response TerminalApplication::ReadBinary(const Bytes& inf) {
  if (!selected_) return Status(NODE_CARD, 0x69, 0x86, "READ BINARY: no application selected");
  if (inf.size() != 5) return Status(NODE_CARD, 0x67, 0x00, "READ BINARY: wrong length");
  if (inf[2] & 0x80) return Status(NODE_CARD, 0x6A, 0x81, "READ BINARY: function not supported");
  const size_t offset = static_cast<size_t>(inf[2]) << 8 | inf[3];
  // Must come before the subtraction below, which would wrap around for an offset past the end. An
  // empty image is refused even at offset 0.
  if (offset >= image_.size()) {
    return Status(NODE_CARD, 0x6B, 0x00, "READ BINARY: offset beyond the data");
  }
  const size_t le = inf[4] ? inf[4] : 256;
  // With a 300-byte image, offset 0 and Le 00 give 252 bytes, the most one reply can carry. Offset
  // 252 gives the remaining 48: status 90 00 for Le 00, but 62 82 for an explicit Le of 100.
  const size_t count = std::min({le, image_.size() - offset, MAX_REPLY_DATA});
  // Le 00 asks for whatever there is; an explicit Le past the end is a warning.
  const bool endReached = inf[4] != 0 && count < le && offset + count == image_.size();
  Response response = Status(NODE_CARD, 0x90, 0x00,
                             Format("READ BINARY: %d bytes from offset %d", static_cast<int>(count),
                                    static_cast<int>(offset)));
  if (endReached) {
    response.sw1 = 0x62;
    response.sw2 = 0x82;
    response.text += ", end of data";
  }
  response.data.assign(image_.begin() + offset, image_.begin() + offset + count);
  return response;
}

}  // namespace kvkterm
