// 8250-compatible UART: register offsets from the port's base address and
// the bits the programs use, named as in the National 8250 data sheet.
#pragma once

#include <stdint.h>

namespace Uart {

// Registers while DLAB is clear.
constexpr uint16_t RBR = 0;  // receiver buffer (read)
constexpr uint16_t THR = 0;  // transmitter holding (write)
constexpr uint16_t IER = 1;  // interrupt enable
constexpr uint16_t IIR = 2;  // interrupt identification (read)
constexpr uint16_t LCR = 3;  // line control
constexpr uint16_t MCR = 4;  // modem control
constexpr uint16_t LSR = 5;  // line status
constexpr uint16_t MSR = 6;  // modem status
constexpr uint16_t SCR = 7;  // scratch

// Registers while DLAB is set: the divisor latch.
constexpr uint16_t DLL = 0;  // divisor latch, low byte
constexpr uint16_t DLM = 1;  // divisor latch, high byte

// IER
constexpr uint8_t IER_RDA = 0x01;  // received data available

// IIR
constexpr uint8_t IIR_ID_MASK = 0x07;            // identification bits 0-2
constexpr uint8_t IIR_NO_PENDING = 0x01;         // no interrupt pending
constexpr uint8_t IIR_THRE = 0x02;               // transmitter holding register empty
constexpr uint8_t IIR_RDA = 0x04;                // received data available
constexpr uint8_t IIR_RLS = 0x06;                // receiver line status
constexpr uint8_t IIR_CHARACTER_TIMEOUT = 0x0C;  // 16550: data below the trigger level

// LCR
constexpr uint8_t LCR_WORD_LENGTH_MASK = 0x03;  // data bits - 5
constexpr uint8_t LCR_STOP_BITS = 0x04;         // 2 stop bits (1.5 with 5 data bits)
constexpr uint8_t LCR_PEN = 0x08;               // parity enable
constexpr uint8_t LCR_EPS = 0x10;               // even parity select (with PEN)
constexpr uint8_t LCR_PARITY_MASK = LCR_PEN | LCR_EPS;
constexpr uint8_t LCR_PARITY_NONE = 0x00;
constexpr uint8_t LCR_PARITY_ODD = LCR_PEN;
constexpr uint8_t LCR_PARITY_EVEN = LCR_PEN | LCR_EPS;
constexpr uint8_t LCR_STICK_PARITY = 0x20;
constexpr uint8_t LCR_BREAK = 0x40;
constexpr uint8_t LCR_DLAB = 0x80;  // divisor latch access

// MCR
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t MCR_OUT1 = 0x04;
constexpr uint8_t MCR_OUT2 = 0x08;  // gates the interrupt output onto the IRQ line
constexpr uint8_t MCR_LOOP = 0x10;

// LSR
constexpr uint8_t LSR_DR = 0x01;    // data ready
constexpr uint8_t LSR_OE = 0x02;    // overrun error
constexpr uint8_t LSR_PE = 0x04;    // parity error
constexpr uint8_t LSR_FE = 0x08;    // framing error
constexpr uint8_t LSR_BI = 0x10;    // break interrupt
constexpr uint8_t LSR_THRE = 0x20;  // transmitter holding register empty
constexpr uint8_t LSR_TEMT = 0x40;  // transmitter empty (holding and shift register)

// The divisor for a rate is this clock (1.8432 MHz / 16) divided by the rate.
constexpr uint32_t DIVISOR_CLOCK = 115200;

}  // namespace Uart
