// Replies of a terminal and a card, built by hand for the tests, and the
// frames CARDREAD must send, written out byte for byte.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline const Bytes FRAME_RESYNCH = {0x12, 0xC0, 0x00, 0xD2};
inline const Bytes FRAME_REQUEST_ICC = {0x12, 0x00, 0x06, 0x20, 0x12, 0x01, 0x00, 0x01, 0x01, 0x27};
inline const Bytes FRAME_SELECT = {0x02, 0x40, 0x0B, 0x00, 0xA4, 0x04, 0x00, 0x06,
                                   0xD2, 0x76, 0x00, 0x00, 0x01, 0x01, 0x4B};
inline const Bytes FRAME_READ_BINARY = {0x02, 0x00, 0x05, 0x00, 0xB0, 0x00, 0x00, 0x00, 0xB7};
inline const Bytes FRAME_EJECT = {0x12, 0x40, 0x05, 0x20, 0x15, 0x01, 0x01, 0x01, 0x63};
inline const Bytes FRAME_RESET_CT = {0x12, 0x00, 0x05, 0x20, 0x11, 0x00, 0x00, 0x00, 0x26};

// The LRC is the XOR of the bytes before it, so a complete block XORs to zero: 12 C0 00 gets D2.
// Pass the block without its LRC, or a 00 is appended.
inline Bytes WithLrc(Bytes block) {
  uint8_t lrc = 0;
  for (uint8_t b : block) lrc ^= b;
  block.push_back(lrc);
  return block;
}

// Status(0x90, 0x00) gives 21 00 02 90 00 B3.
inline Bytes Status(uint8_t sw1, uint8_t sw2, uint8_t pcb = 0x00, uint8_t nad = 0x21) {
  return WithLrc({nad, pcb, 0x02, sw1, sw2});
}

inline Bytes RBlock(uint8_t pcb) { return WithLrc({0x21, pcb, 0x00}); }

inline Bytes ResynchResponse() { return WithLrc({0x21, 0xE0, 0x00}); }

// n must not exceed the block's length, or resize pads with zeros instead of cutting.
inline Bytes FirstBytes(Bytes block, size_t n) {
  block.resize(n);
  return block;
}

// XOR with a nonzero value guarantees that the LRC changes. The block must not be empty, as back()
// needs a last byte.
inline Bytes BadLrc(Bytes block) {
  block.back() ^= 0x5A;
  return block;
}

// Card data as tag, length, value runs; padded with zeros to 218 bytes.
inline Bytes CardData(const std::vector<std::pair<uint8_t, std::string>>& fields) {
  Bytes data;
  for (const auto& [tag, value] : fields) {
    data.push_back(tag);
    // The length is one byte, so a value must stay within 255 characters or its length wraps.
    data.push_back(static_cast<uint8_t>(value.size()));
    data.insert(data.end(), value.begin(), value.end());
  }
  if (data.size() < 218) data.resize(218, 0x00);
  return data;
}

// The READ BINARY reply: NAD PCB LEN, data, 90 00, LRC.
inline Bytes ReadBinaryReply(const Bytes& data, uint8_t pcb = 0x00) {
  // LEN counts the two status bytes too: 218 data bytes give 220 (0xDC) and a block of 224 bytes.
  // Above 253 data bytes LEN would wrap.
  Bytes block = {0x20, pcb, static_cast<uint8_t>(data.size() + 2)};
  block.insert(block.end(), data.begin(), data.end());
  block.push_back(0x90);
  block.push_back(0x00);
  return WithLrc(block);
}

// The order is that of the lines in kvk.txd, not of the tag numbers: 0x8F comes after 0x81, and
// 0x90 after 0x83. The characters } and | stand for the umlauts ü and ö in the 7-bit German
// character set.
inline const std::vector<std::pair<uint8_t, std::string>> SAMPLE_FIELDS = {
    {0x80, "AOK Rheinland"},
    {0x81, "1234567"},
    {0x8F, "38825"},
    {0x82, "123456789"},
    {0x83, "1000"},
    {0x90, "1"},
    {0x84, "Dr."},
    {0x85, "J}rgen"},
    {0x86, "von"},
    {0x87, "M|ller"},
    {0x88, "01021960"},
    {0x89, "Hauptstra~e 1"},
    {0x8A, "D"},
    {0x8B, "50667"},
    {0x8C, "K|ln"},
    {0x8D, "1227"},
    {0x8E, "\x5A"},
};
