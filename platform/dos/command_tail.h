// The command tail in the PSP split into words. Plain C++ apart from the
// rest of the start-up, so that the host tests run the same code.
#pragma once

#include <stdint.h>

namespace dos {

constexpr uint16_t TAIL_SIZE = 127;  // longest text the tail's length byte allows
// One-letter words with one blank between them and none ahead: 64.
constexpr uint16_t MOST_WORDS = (TAIL_SIZE + 1) / 2;
// argv[0], every word, and the null pointer behind the last.
constexpr uint16_t ARGUMENT_SLOTS = 1 + MOST_WORDS + 1;

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits the tail (`field`: length byte, text, CR) at blanks and tabs, as
// DOS C run-times do: the words go to `tail`, which must be all zeros, and
// arguments[1] on, which must be null; returns the argument count with
// argv[0] counted, and arguments[count] stays null.
inline int SplitCommandTail(const uint8_t* field, char (&tail)[TAIL_SIZE + 1],
                            char* (&arguments)[ARGUMENT_SLOTS]) {
  uint16_t length = field[0];
  const char* text = reinterpret_cast<const char*>(field + 1);
  if (length > TAIL_SIZE) length = TAIL_SIZE;
  int count = 1;
  bool inWord = false;
  for (uint16_t i = 0; i < length && text[i] != '\r'; ++i) {
    char c = text[i];
    if (IsBlank(c)) {
      inWord = false;  // tail[i] stays 0 and ends the word before it
      continue;
    }
    tail[i] = c;
    if (!inWord) arguments[count++] = &tail[i];
    inWord = true;
  }
  return count;
}

}  // namespace dos
