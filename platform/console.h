// Standard output and standard error, in text mode: each LF goes out as CR LF.
#pragma once

#include <stdint.h>

void WriteStandardOutput(const char* text, uint16_t length);
void WriteStandardError(const char* text, uint16_t length);
