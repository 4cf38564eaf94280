// Texts and decimal numbers on standard output.
#pragma once

#include <stdint.h>

void WriteOutputText(const char* text);
void WriteOutputDecimal(int32_t value);
