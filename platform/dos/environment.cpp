// Reads the environment block (segment at PSP:2Ch): "NAME=value" strings,
// each ended by 0, the last one followed by another 0.
#include "platform/environment.h"

#include "platform/dos/dos.h"

namespace {
constexpr uint16_t ENVIRONMENT_LIMIT = 0x8000;  // no DOS environment is larger
}

int16_t GetEnvironmentVariable(const char* name, char* buffer, uint16_t size) {
  uint16_t segment = dos::EnvironmentSegment();
  if (segment == 0) return -1;
  dos::SetFs(segment);
  uint16_t at = 0;
  while (at < ENVIRONMENT_LIMIT && dos::ReadFsByte(at) != 0) {
    const char* n = name;
    for (; *n != 0 && dos::ReadFsByte(at) == static_cast<uint8_t>(*n); ++n) ++at;
    if (*n == 0 && dos::ReadFsByte(at) == '=') {
      ++at;
      uint16_t length = 0;
      for (char c; (c = static_cast<char>(dos::ReadFsByte(at + length))) != 0; ++length)
        if (length + 1u < size) buffer[length] = c;
      if (size != 0) buffer[length < size ? length : size - 1] = 0;
      return static_cast<int16_t>(length);
    }
    while (at < ENVIRONMENT_LIMIT && dos::ReadFsByte(at) != 0) ++at;  // to the next string
    ++at;
  }
  return -1;
}
