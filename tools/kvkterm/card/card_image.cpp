/*
 * Flattens the optional field values into one byte vector; the checksum must come after the last
 * field and before the padding.
 */
#include "tools/kvkterm/card/card_image.h"

namespace kvkterm {

CardImageResult BuildCardImage(const CardFields& fields) {
  CardImageResult result;
  Bytes& image = result.image;
  for (int i = 0; i < FIELD_COUNT; ++i) {
    const std::optional<Bytes>& value = fields.values[i];
    if (!value) continue;
    image.push_back(FIELD_TABLE[i].tag);
    image.push_back(static_cast<uint8_t>(value->size()));
    image.insert(image.end(), value->begin(), value->end());
  }
  image.push_back(TAG_CHECKSUM);
  image.push_back(1);
  // The checksum's own tag and length are already in the image here and so are covered: without
  // any fields, 8E ^ 01 gives 8F.
  image.push_back(Lrc(image.data(), image.size()));
  // On failure the oversized image stays in the result, so test the error first.
  if (image.size() > CARD_MEMORY_SIZE) {
    result.error = "card data needs " + std::to_string(image.size()) + " bytes, the card holds " +
                   std::to_string(CARD_MEMORY_SIZE);
    return result;
  }
  if (image.size() < STANDARD_IMAGE_SIZE) image.resize(STANDARD_IMAGE_SIZE, 0x00);
  return result;
}

}  // namespace kvkterm
