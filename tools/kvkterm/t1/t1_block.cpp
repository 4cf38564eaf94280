/*
 * Builds T=1 blocks and turns control bytes and raw bytes into trace text. BuildBlock relies on
 * Lrc for the last byte, and DescribePcb sorts by TypeOf before reading the bits that belong to
 * that type.
 */
#include "tools/kvkterm/t1/t1_block.h"

#include <stdio.h>

namespace kvkterm {

// Bit 7 clear means I, whatever bit 6 holds; 10xxxxxx is R and 11xxxxxx is S.
BlockType TypeOf(uint8_t pcb) {
  if ((pcb & 0x80) == 0) return BlockType::I;
  return (pcb & 0x40) ? BlockType::S : BlockType::R;
}

uint8_t Lrc(const uint8_t* data, size_t size) {
  uint8_t x = 0;
  for (size_t i = 0; i < size; ++i) x ^= data[i];
  return x;
}

// LEN is one byte, so inf must stay within MAX_INF_SIZE for the length to be true.
Bytes BuildBlock(uint8_t nad, uint8_t pcb, const Bytes& inf) {
  Bytes block{nad, pcb, static_cast<uint8_t>(inf.size())};
  block.insert(block.end(), inf.begin(), inf.end());
  // The LRC covers NAD, PCB, LEN and INF, so it goes on last: 12 C0 00 gives D2.
  block.push_back(Lrc(block.data(), block.size()));
  return block;
}

namespace {

const char* SKindName(uint8_t kind) {
  switch (kind) {
    case 0:
      return "RESYNCH";
    case 1:
      return "IFS";
    case 2:
      return "ABORT";
    case 3:
      return "WTX";
    default:
      return nullptr;
  }
}

const char* RErrorName(uint8_t code) {
  switch (code) {
    case R_ERROR_NONE:
      return "ok";
    case R_ERROR_EDC:
      return "EDC error";
    case R_ERROR_OTHER:
      return "other error";
    default:
      return "error ?";
  }
}

}  // namespace

std::string DescribePcb(uint8_t pcb) {
  char text[48];
  switch (TypeOf(pcb)) {
    case BlockType::I:
      // 0x60 has bits 6 and 5 set and reads "I(1) M".
      snprintf(text, sizeof text, "I(%d)%s", SequenceOfI(pcb), MoreDataOfI(pcb) ? " M" : "");
      break;
    case BlockType::R:
      snprintf(text, sizeof text, "R(%d) %s", SequenceOfR(pcb), RErrorName(pcb & 0x0F));
      break;
    case BlockType::S: {
      const char* name = SKindName(pcb & 0x1F);
      const char* direction = (pcb & PCB_S_RESPONSE) ? "resp" : "req";
      if (name) {
        snprintf(text, sizeof text, "S(%s %s)", name, direction);
      } else {
        snprintf(text, sizeof text, "S(?%02X %s)", pcb & 0x1F, direction);
      }
      break;
    }
  }
  return text;
}

std::string Hex(const uint8_t* data, size_t size) {
  std::string text;
  char byte[4];
  for (size_t i = 0; i < size; ++i) {
    snprintf(byte, sizeof byte, i ? " %02X" : "%02X", data[i]);
    text += byte;
  }
  return text;
}

}  // namespace kvkterm
