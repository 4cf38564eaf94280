// CARDREAD's settings: DOS environment variables.
#pragma once

#include <stdint.h>

// The value of NAME without the blanks and tabs at its end, which SET keeps
// ("SET CARDREAD_LOG=C:\KVK.LOG " sets a value ending in a blank that
// nobody sees): copied into buffer with a 0 behind it; its length. -1 when
// NAME is not set; `size` or more when the value does not fit, blanks and
// all (the buffer then holds its start).
int16_t ReadSetting(const char* name, char* buffer, uint16_t size);
