// The card's 7-bit German character set (DIN 66003): ASCII with the
// umlauts, sharp s and section sign in place of [ \ ] { | } ~ @.
#pragma once

#include <optional>
#include <string>

#include "tools/kvkterm/t1/t1_block.h"

namespace kvkterm {

struct EncodeResult {
  Bytes bytes;
  std::string error;  // empty when every character could be encoded
};

// Encodes UTF-8 text. Characters without a DIN 66003 code (other non-ASCII
// letters, and the ASCII characters whose codes DIN 66003 gives to German
// letters) and control characters are rejected.
EncodeResult EncodeDin66003(const std::string& utf8);

}  // namespace kvkterm
