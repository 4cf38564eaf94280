#include "cardread/caller_key.h"

#include "cardread/setting.h"

namespace {

constexpr uint16_t KEY_LENGTH = 12;

// 16 for a character that is no digit of any radix up to 16.
constexpr uint16_t NO_DIGIT = 16;

uint16_t DigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint16_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint16_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint16_t>(c - 'A' + 10);
  return NO_DIGIT;
}

// The whole text must be the number: no blanks, no sign, nothing behind it.
bool ParseKeySetting(const char* text, uint8_t* value) {
  uint16_t radix = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text += 2;
  }
  if (*text == 0) return false;
  uint16_t number = 0;
  for (; *text; ++text) {
    const uint16_t digit = DigitValue(*text);
    if (digit >= radix) return false;
    number = static_cast<uint16_t>(number * radix + digit);
    if (number > 0xFF) return false;
  }
  *value = static_cast<uint8_t>(number);
  return true;
}

// Room for leading zeros ("0x00000062"); a longer setting is unusable.
constexpr uint16_t LONGEST_SETTING = 23;
// Room for any value that SET can give (a command line of 127 characters),
// so that trailing blanks never make a usable setting too long.
constexpr uint16_t SETTING_BUFFER_SIZE = 128;

}  // namespace

bool ExpectedCallerKey(uint8_t* expected) {
  char setting[SETTING_BUFFER_SIZE];
  const int16_t length = ReadSetting("CARDREAD_KEY", setting, sizeof setting);
  if (length < 0) {
    *expected = DEFAULT_CALLER_KEY;
    return true;
  }
  if (length > static_cast<int16_t>(LONGEST_SETTING)) return false;
  return ParseKeySetting(setting, expected);
}

bool CallerKeyMatches(const char* key, uint8_t expected) {
  uint8_t fold = 0;
  // Characters after the twelfth do not count.
  for (uint16_t i = 0; i < KEY_LENGTH; ++i) {
    if (key[i] == 0) return false;  // shorter than 12 characters
    fold ^= static_cast<uint8_t>(key[i]);
  }
  return fold == expected;
}
