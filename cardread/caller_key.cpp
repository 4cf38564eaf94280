#include "cardread/caller_key.h"

#include "platform/environment.h"

namespace {

constexpr uint16_t KEY_LENGTH = 12;

// 16 or more for a character that is no hexadecimal digit.
uint16_t HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint16_t>(c - '0');
  c = static_cast<char>(c | 0x20);  // 'A'-'F' to 'a'-'f', the digits done
  return static_cast<uint16_t>(static_cast<uint8_t>(c - 'a') + 10);
}

// The whole text must be the number: no blanks, no sign, nothing behind it.
bool ParseKeySetting(const char* text, uint8_t* value) {
  uint16_t radix = 10;
  if (text[0] == '0' && (text[1] | 0x20) == 'x') {  // 'x' or 'X'
    radix = 16;
    text += 2;
  }
  if (*text == 0) return false;
  uint16_t number = 0;
  for (; *text; ++text) {
    const uint16_t digit = HexDigit(*text);
    if (digit >= radix) return false;
    number = static_cast<uint16_t>(number * radix + digit);
    if (number > 0xFF) return false;
  }
  *value = static_cast<uint8_t>(number);
  return true;
}

}  // namespace

// Room for leading zeros ("0x00000062"); a longer setting is unusable.
constexpr uint16_t LONGEST_SETTING = 23;

bool ExpectedCallerKey(uint8_t* expected) {
  char setting[LONGEST_SETTING + 1];
  const int16_t length = GetEnvironmentVariable("CARDREAD_KEY", setting, sizeof setting);
  if (length < 0) {
    *expected = DEFAULT_CALLER_KEY;
    return true;
  }
  if (length >= static_cast<int16_t>(sizeof setting)) return false;
  return ParseKeySetting(setting, expected);
}

bool CallerKeyMatches(const char* key, uint8_t expected) {
  uint8_t fold = 0;
  for (uint16_t i = 0; i < KEY_LENGTH; ++i) {
    if (key[i] == 0) return false;  // shorter than 12 characters
    fold ^= static_cast<uint8_t>(key[i]);
  }
  return fold == expected;
}
