/*
 * Converts UTF-8 text to one 7-bit code per character. EncodeDin66003 steps through the text with
 * NextCodePoint, then passes plain ASCII through or looks the code point up among the German
 * letters. The first failure stops it, with the bytes encoded so far left in the result.
 */
#include "tools/kvkterm/card/din66003.h"

#include <stdio.h>

namespace kvkterm {

namespace {

struct Letter {
  uint32_t codePoint;
  uint8_t code;
};

constexpr Letter GERMAN_LETTERS[] = {
    {0x00A7, 0x40},  // §
    {0x00C4, 0x5B},  // Ä
    {0x00D6, 0x5C},  // Ö
    {0x00DC, 0x5D},  // Ü
    {0x00E4, 0x7B},  // ä
    {0x00F6, 0x7C},  // ö
    {0x00FC, 0x7D},  // ü
    {0x00DF, 0x7E},  // ß
};

// True for ASCII characters whose code now means a German letter: '[' is 0x5B, which the card
// would show as Ä.
bool IsReplacedAscii(uint32_t c) {
  for (const Letter& letter : GERMAN_LETTERS) {
    if (letter.code == c) return true;
  }
  return false;
}

// Decodes one UTF-8 sequence at `pos`; advances `pos`. nullopt if malformed.
std::optional<uint32_t> NextCodePoint(const std::string& text, size_t& pos) {
  const auto lead = static_cast<uint8_t>(text[pos]);
  int extra;
  uint32_t c;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    c = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // pos + extra is the index of the sequence's last byte: a two-byte letter at 0 needs a size of
  // at least 2.
  if (pos + extra >= text.size()) return std::nullopt;
  for (int i = 1; i <= extra; ++i) {
    const auto next = static_cast<uint8_t>(text[pos + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: for C3 BC, 03 << 6 | 3C gives FC, which is ü.
    c = c << 6 | (next & 0x3F);
  }
  pos += extra + 1;
  return c;
}

}  // namespace

EncodeResult EncodeDin66003(const std::string& utf8) {
  EncodeResult result;
  size_t pos = 0;
  while (pos < utf8.size()) {
    // NextCodePoint moves pos past the character, so the error messages need its start kept.
    const size_t start = pos;
    const std::optional<uint32_t> c = NextCodePoint(utf8, pos);
    char message[96];
    if (!c) {
      snprintf(message, sizeof message, "malformed UTF-8 at byte %zu", start);
      result.error = message;
      return result;
    }
    // Control characters, DEL and replaced ASCII fall through to the table search, where no code
    // point matches, and are rejected there.
    if (*c >= 0x20 && *c < 0x7F && !IsReplacedAscii(*c)) {
      result.bytes.push_back(static_cast<uint8_t>(*c));
      continue;
    }
    bool found = false;
    for (const Letter& letter : GERMAN_LETTERS) {
      if (letter.codePoint == *c) {
        result.bytes.push_back(letter.code);
        found = true;
      }
    }
    if (!found) {
      snprintf(message, sizeof message, "character U+%04X at byte %zu has no DIN 66003 code",
               static_cast<unsigned>(*c), start);
      result.error = message;
      return result;
    }
  }
  return result;
}

}  // namespace kvkterm
