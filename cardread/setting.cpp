/*
 * Fetches an environment variable into the caller's buffer and trims its end in place.
 */
#include "cardread/setting.h"

#include "platform/environment.h"

int16_t ReadSetting(const char* name, char* buffer, uint16_t size) {
  int16_t length = GetEnvironmentVariable(name, buffer, size);
  // Past this check length is 0 to size - 1, so the closing 0 fits.
  if (length < 0 || length >= static_cast<int16_t>(size)) return length;
  while (length > 0 && (buffer[length - 1] == ' ' || buffer[length - 1] == '\t')) --length;
  buffer[length] = 0;
  return length;
}
