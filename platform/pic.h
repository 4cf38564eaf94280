// 8259 programmable interrupt controller, master, as wired in the PC.
#pragma once

#include <stdint.h>

namespace Pic {

constexpr uint16_t COMMAND = 0x20;  // OCW2: end of interrupt; OCW3; IRR or ISR read
constexpr uint16_t IMR = 0x21;      // interrupt mask register: a set bit masks its line
constexpr uint8_t EOI = 0x20;       // non-specific end of interrupt
// OCW3: what a read of the command port gives.
constexpr uint8_t OCW3_READ_IRR = 0x0A;  // interrupt request register (after POST)
constexpr uint8_t OCW3_READ_ISR = 0x0B;  // in-service register

constexpr uint8_t IRQ3_MASK = 0x08;  // COM2/COM4
constexpr uint8_t IRQ4_MASK = 0x10;  // COM1/COM3

constexpr uint8_t IRQ3_VECTOR = 0x0B;
constexpr uint8_t IRQ4_VECTOR = 0x0C;

}  // namespace Pic
