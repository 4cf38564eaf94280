/*
 * Turns T=1 blocks into one line of text each. Host blocks are read by themselves, while a
 * terminal's status word is explained by the command it answers, so the caller has to pass that
 * command's block along with the answer.
 */
#include "tools/kvkterm/t1/block_description.h"

#include "tools/kvkterm/t1/terminal_application.h"

namespace kvkterm {

namespace {

struct Meaning {
  uint8_t ins;  // 0: any command
  uint16_t status;
  const char* text;
};

// Status words as CT-BCS (terminal) and ISO/IEC 7816-4 (card) give them;
// entries for one command come before the general ones.
const Meaning MEANINGS[] = {
    {INS_REQUEST_ICC, 0x9000, "card present"},
    {INS_REQUEST_ICC, 0x9001, "card present, asynchronous"},
    {INS_REQUEST_ICC, 0x6200, "no card"},
    {INS_REQUEST_ICC, 0x6400, "reset failed"},
    {INS_EJECT_ICC, 0x9000, "done"},
    {INS_EJECT_ICC, 0x9001, "card removed"},
    {INS_EJECT_ICC, 0x6200, "card not taken"},
    {INS_RESET_CT, 0x9000, "done"},
    {INS_RESET_CT, 0x6400, "failed"},
    {INS_SELECT_FILE, 0x9000, "selected"},
    {INS_SELECT_FILE, 0x6A82, "application not found"},
    {INS_SELECT_FILE, 0x6A86, "P1 not supported"},
    {INS_READ_BINARY, 0x6282, "end of data"},
    {INS_READ_BINARY, 0x6986, "no application selected"},
    {INS_READ_BINARY, 0x6B00, "offset beyond the data"},
    {0, 0x6700, "wrong length"},
    {0, 0x6900, "command not allowed"},
    {0, 0x6A00, "no such interface"},
    {0, 0x6D00, "instruction not supported"},
    {0, 0x6E00, "class not supported"},
    {0, 0x6F00, "no active card"},
};

// Null for an instruction without a name here; StatusMeaning then leaves out the prefix.
const char* CommandName(uint8_t ins) {
  switch (ins) {
    case INS_REQUEST_ICC:
      return "REQUEST ICC";
    case INS_EJECT_ICC:
      return "EJECT ICC";
    case INS_RESET_CT:
      return "RESET CT";
    case INS_SELECT_FILE:
      return "SELECT FILE";
    case INS_READ_BINARY:
      return "READ BINARY";
    default:
      return nullptr;
  }
}

std::string StatusMeaning(const Block* command, size_t dataSize, uint16_t status) {
  const Bytes inf = command ? command->inf() : Bytes{};
  // The instruction is the second byte of the command. Without a command, or with one shorter than
  // two bytes, 0 stands in, so only the entries for any command can match.
  const uint8_t ins = inf.size() >= 2 ? inf[1] : 0;
  const char* name = CommandName(ins);
  std::string text = name ? std::string(name) + ": " : "";
  // Handled ahead of the table because the text needs the data's size: 32 bytes with 90 00 give
  // "READ BINARY: 32 bytes".
  if (ins == INS_READ_BINARY && (status == 0x9000 || status == 0x6282)) {
    text += std::to_string(dataSize) + " bytes";
    return status == 0x9000 ? text : text + ", end of data";
  }
  for (const Meaning& meaning : MEANINGS) {
    // The first match wins, hence the table's order: a general entry placed above a specific one
    // with the same status would hide it.
    if ((meaning.ins == ins || meaning.ins == 0) && meaning.status == status) {
      return text + meaning.text;
    }
  }
  return text + "unknown status";
}

}  // namespace

std::string DescribeHostBlock(const Block& block) {
  std::string text = DescribePcb(block.pcb());
  if (TypeOf(block.pcb()) == BlockType::I) {
    text += "  " + DescribeCommand(NadDestination(block.nad()), block.inf());
  }
  return text;
}

std::string DescribeTerminalBlock(const Block& block, const Block* command) {
  std::string text = DescribePcb(block.pcb());
  if (TypeOf(block.pcb()) != BlockType::I) return text;
  const Bytes inf = block.inf();
  if (inf.size() < 2) return text + "  no status word";
  // The status word is the last two bytes, and what stands before it is data: 34 bytes are 32 of
  // data and the status.
  const uint8_t sw1 = inf[inf.size() - 2], sw2 = inf[inf.size() - 1];
  return text + " " + Hex(Bytes{sw1, sw2}) + "  " +
         StatusMeaning(command, inf.size() - 2, static_cast<uint16_t>(sw1 << 8 | sw2));
}

}  // namespace kvkterm
