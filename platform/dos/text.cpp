// Writing to a DOS handle, and text mode on top of it.
#include "platform/dos/dos.h"

namespace dos {

uint16_t lastError;

uint16_t Write(int16_t handle, const char* data, uint16_t length) {
  uint16_t result;
  bool failed;
  // AX: the bytes written (fewer on a full disk), or with CF set an error
  // code, never 0.
  asm volatile("int $0x21"
               : "=a"(result), "=@ccc"(failed)
               : "a"(static_cast<uint16_t>(0x4000)), "b"(handle), "c"(length), "d"(data)
               : "memory");
  if (failed) {
    lastError = result;
    return result;
  }
  return static_cast<uint16_t>(length - result);
}

bool WriteText(int16_t handle, const char* text, uint16_t length) {
  lastError = 0;
  char chunk[64];
  uint16_t used = 0;
  uint16_t failed = 0;
  for (uint16_t i = 0; i < length; ++i) {
    if (text[i] == '\n') chunk[used++] = '\r';
    chunk[used++] = text[i];
    // Out when full (room kept for a CR LF) and at the end.
    if (used >= sizeof chunk - 1 || i + 1 == length) {
      failed |= Write(handle, chunk, used);
      used = 0;
    }
  }
  return failed == 0;
}

}  // namespace dos
