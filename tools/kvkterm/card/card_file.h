// Reads a card from a text file: one Key=Value line per field, values in
// UTF-8. Blank lines and lines starting with '#' are skipped; an empty
// value leaves the field off the card.
#pragma once

#include <string>

#include "tools/kvkterm/card/card_fields.h"

namespace kvkterm {

struct CardFileResult {
  CardFields fields;
  std::string error;  // "line 3: unknown key 'Vornam'"; empty on success
};

CardFileResult ParseCardText(const std::string& text);
CardFileResult LoadCardFile(const std::string& path);

}  // namespace kvkterm
