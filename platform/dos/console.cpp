/*
 * Sends text to DOS handles 1 and 2 through dos::WriteText, whose success result does not reach
 * the caller.
 */
#include "platform/console.h"

#include "platform/dos/dos.h"

namespace {
constexpr int16_t STANDARD_OUTPUT = 1;
constexpr int16_t STANDARD_ERROR = 2;
}  // namespace

void WriteStandardOutput(const char* text, uint16_t length) {
  dos::WriteText(STANDARD_OUTPUT, text, length);
}

void WriteStandardError(const char* text, uint16_t length) {
  dos::WriteText(STANDARD_ERROR, text, length);
}
