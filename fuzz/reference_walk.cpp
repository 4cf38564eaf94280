/*
 * Steps through tag, length and value fields from the first 0x80 byte found in the copy, reading
 * them from the area at the same offset; a row gets a value only if its tag is next.
 */
#include "fuzz/reference_walk.h"

#include "fuzz/card_fields.h"

ExpectedValues ReferenceWalk(const uint8_t* area, const uint8_t* copy) {
  ExpectedValues out{std::vector<std::string>(DATA_FILE_ROWS), DATA_FILE_ROWS};
  size_t p = 0;
  while (p < COPY_BYTES && copy[p] != 0x80) ++p;
  if (p == COPY_BYTES) return out;  // no first tag: every key alone

  for (int row = 0; row < DATA_FILE_ROWS; ++row) {
    if (p >= AREA_BYTES) {
      out.settledRows = row;
      return out;
    }
    if (area[p] != EXPECTED_ROWS[row].tag) continue;  // absent: same byte for the next row
    if (p + 1 >= AREA_BYTES || p + 2 + area[p + 1] > AREA_BYTES) {
      out.settledRows = row;
      return out;
    }
    const size_t length = area[p + 1];
    for (size_t i = 0; i < length && i < VALUE_LIMIT; ++i) {
      const uint8_t c = area[p + 2 + i];
      if (c == 0) break;
      out.values[row] += static_cast<char>(ExpectedConversion(c));
    }
    // Moves on by the full length, even if the value ended early at a zero byte or at VALUE_LIMIT.
    p += 2 + length;
  }
  return out;
}
