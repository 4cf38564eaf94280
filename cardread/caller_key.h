// The key that a calling program passes as the first argument: the XOR of
// its first 12 characters must give the expected value.
#pragma once

#include <stdint.h>

// The expected fold unless the environment variable CARDREAD_KEY sets
// another (0-255, decimal or 0x-prefixed hexadecimal, at most 23
// characters; blanks and tabs at its end do not count).
constexpr uint8_t DEFAULT_CALLER_KEY = 0x62;

// false when CARDREAD_KEY is set but is no such number.
bool ExpectedCallerKey(uint8_t* expected);

bool CallerKeyMatches(const char* key, uint8_t expected);
