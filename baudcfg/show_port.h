// Reporting a COM port's setting as the UART holds it.
#pragma once

#include <stdint.h>

// Writes the report line and returns 0, or returns 1 without writing
// anything when the BIOS does not list the port.
int16_t ShowPort(int16_t port);
