// Finding a COM port's UART through the BIOS data area.
#pragma once

#include <stdint.h>

// The UART's base address, or 0 when the BIOS does not list the port.
uint16_t LookUpPort(int16_t port);
