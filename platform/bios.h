// The BIOS data area at segment 0x0040, as far as the programs read it.
#pragma once

#include <stdint.h>

namespace Bios {

constexpr uint16_t COM_BASE_TABLE = 0x0000;      // four words: base address of COM1-4, 0 if absent
constexpr uint16_t EQUIPMENT_HIGH = 0x0011;      // high byte of the equipment word
constexpr uint8_t EQUIPMENT_SERIAL_MASK = 0x0E;  // bits 1-3: number of serial ports
constexpr uint16_t TIMER_TICKS = 0x006C;         // dword, 18.2 ticks per second
constexpr uint16_t BREAK_FLAG = 0x0071;  // bit 7: Ctrl-Break pressed (set by the BIOS's int 9)
constexpr uint8_t BREAK_FLAG_PRESSED = 0x80;
constexpr uint16_t SEGMENT = 0x0040;

constexpr int COM_PORT_COUNT = 4;

}  // namespace Bios
