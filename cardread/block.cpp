/*
 * Tells a received block's type from its PCB and checks its closing LRC.
 */
#include "cardread/block.h"

namespace {
constexpr int16_t SHORTEST_BLOCK = 4;  // NAD PCB LEN LRC
constexpr uint8_t PCB_TYPE_MASK = 0xC0;
constexpr uint8_t PCB_R_BLOCK = 0x80;
}  // namespace

int16_t IsRBlock(uint8_t pcb) { return (pcb & PCB_TYPE_MASK) == PCB_R_BLOCK ? 1 : 0; }

int16_t CheckBlock(const uint8_t* area, int16_t n) {
  if (n < SHORTEST_BLOCK) return 0;
  uint8_t lrc = 0;
  // Stops before the LRC itself: 00 00 02 90 00 folds to 92.
  for (int16_t i = 0; i < n - 1; ++i) lrc ^= area[i];
  return lrc == area[n - 1] ? 1 : 0;
}
