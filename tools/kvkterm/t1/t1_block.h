// T=1 block layout (NAD PCB LEN INF LRC) and the protocol control byte.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace kvkterm {

using Bytes = std::vector<uint8_t>;

constexpr int PROLOGUE_SIZE = 3;
constexpr int MIN_BLOCK_SIZE = 4;
constexpr int MAX_INF_SIZE = 254;  // LEN 0xFF is reserved

// Node addresses.
constexpr uint8_t NODE_CARD = 0;
constexpr uint8_t NODE_TERMINAL = 1;
constexpr uint8_t NODE_HOST = 2;

inline uint8_t MakeNad(uint8_t destination, uint8_t source) {
  return static_cast<uint8_t>((destination & 7) << 4 | (source & 7));
}
inline uint8_t NadDestination(uint8_t nad) { return (nad >> 4) & 7; }
inline uint8_t NadSource(uint8_t nad) { return nad & 7; }

enum class BlockType { I, R, S };

// S-block kinds: bits 4-0 of the PCB; bit 5 marks the response.
enum class SKind : uint8_t { Resynch = 0, Ifs = 1, Abort = 2, Wtx = 3 };

constexpr uint8_t PCB_S_RESPONSE = 0x20;
constexpr uint8_t PCB_RESYNCH_REQUEST = 0xC0;
constexpr uint8_t PCB_RESYNCH_RESPONSE = 0xE0;

// R-block error codes (bits 3-0).
constexpr uint8_t R_ERROR_NONE = 0;
constexpr uint8_t R_ERROR_EDC = 1;
constexpr uint8_t R_ERROR_OTHER = 2;

BlockType TypeOf(uint8_t pcb);
inline int SequenceOfI(uint8_t pcb) { return (pcb >> 6) & 1; }
inline bool MoreDataOfI(uint8_t pcb) { return pcb & 0x20; }
inline int SequenceOfR(uint8_t pcb) { return (pcb >> 4) & 1; }
inline uint8_t MakeIPcb(int ns) { return static_cast<uint8_t>((ns & 1) << 6); }
inline uint8_t MakeRPcb(int nr, uint8_t error) {
  return static_cast<uint8_t>(0x80 | (nr & 1) << 4 | (error & 0x0F));
}

// XOR of all bytes: the epilogue of a block is this over NAD..last INF byte.
uint8_t Lrc(const uint8_t* data, size_t size);

Bytes BuildBlock(uint8_t nad, uint8_t pcb, const Bytes& inf);

// A block as received: all LEN + 4 bytes.
struct Block {
  Bytes bytes;

  uint8_t nad() const { return bytes[0]; }
  uint8_t pcb() const { return bytes[1]; }
  uint8_t len() const { return bytes[2]; }
  Bytes inf() const { return Bytes(bytes.begin() + PROLOGUE_SIZE, bytes.end() - 1); }
  uint8_t lrc() const { return bytes.back(); }
  bool LrcGood() const { return Lrc(bytes.data(), bytes.size() - 1) == lrc(); }
};

// "I(0)", "I(1) M", "R(1) EDC error", "S(RESYNCH req)", ...
std::string DescribePcb(uint8_t pcb);
// "12 C0 00 D2"
std::string Hex(const uint8_t* data, size_t size);
inline std::string Hex(const Bytes& bytes) { return Hex(bytes.data(), bytes.size()); }

}  // namespace kvkterm
