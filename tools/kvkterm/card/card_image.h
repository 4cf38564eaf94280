// The KVK application's data as the card stores it: the fields in table
// order as tag, length, value; then the checksum field; then zero padding
// up to the usual data size.
#pragma once

#include <string>

#include "tools/kvkterm/card/card_fields.h"

namespace kvkterm {

// Usual size of the application data: a READ BINARY of it fills a 224-byte
// block (LEN 220 = 218 data bytes + status word).
constexpr size_t STANDARD_IMAGE_SIZE = 218;
// The card's memory; data beyond STANDARD_IMAGE_SIZE grows the image up to this.
constexpr size_t CARD_MEMORY_SIZE = 256;

struct CardImageResult {
  Bytes image;
  std::string error;  // set when the fields do not fit the card's memory
};

// Checksum field value: XOR of every image byte before it (from the first
// tag through the checksum's own tag and length).
CardImageResult BuildCardImage(const CardFields& fields);

}  // namespace kvkterm
