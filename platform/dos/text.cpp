// Writing to a DOS handle, and text mode on top of it.
#include "platform/dos/dos.h"

namespace dos {

void Write(int16_t handle, const char* data, uint16_t length) {
  uint16_t result;  // bytes written or error code: nobody is told
  asm volatile("int $0x21"
               : "=a"(result)
               : "a"(static_cast<uint16_t>(0x4000)), "b"(handle), "c"(length), "d"(data)
               : "memory", "cc");
}

void WriteText(int16_t handle, const char* text, uint16_t length) {
  char chunk[64];
  uint16_t used = 0;
  for (uint16_t i = 0; i < length; ++i) {
    if (text[i] == '\n') chunk[used++] = '\r';
    chunk[used++] = text[i];
    if (used >= sizeof chunk - 1) {  // room for the next CR LF
      Write(handle, chunk, used);
      used = 0;
    }
  }
  if (used != 0) Write(handle, chunk, used);
}

}  // namespace dos
