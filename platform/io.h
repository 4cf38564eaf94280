// I/O port and BIOS data area access. Every hardware access of the programs
// goes through these, so that the simulated PC can stand in for the real one.
#pragma once

#include <stdint.h>

// ReadPort(port) and WritePort(port, value): the back end's own header,
// found on its include path.
#include "cpu_io.h"

// Reads at 0040:offset.
uint8_t ReadBiosByte(uint16_t offset);
uint16_t ReadBiosWord(uint16_t offset);
