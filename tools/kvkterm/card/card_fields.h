// The KVK's data fields: tag byte and key text, in the order in which the
// card holds them.
#pragma once

#include <stdint.h>

#include <array>
#include <optional>
#include <string>

#include "tools/kvkterm/t1/t1_block.h"

namespace kvkterm {

struct FieldDefinition {
  uint8_t tag;
  const char* key;
};

constexpr int FIELD_COUNT = 16;
extern const std::array<FieldDefinition, FIELD_COUNT> FIELD_TABLE;
constexpr uint8_t TAG_CHECKSUM = 0x8E;

// Index into FIELD_TABLE, or -1.
int FieldIndexOfKey(const std::string& key);

// The fields of one card, DIN 66003 encoded; an absent field is not on the card.
struct CardFields {
  std::array<std::optional<Bytes>, FIELD_COUNT> values;
};

}  // namespace kvkterm
