// The state of the one serial line, shared between the foreground and the
// receive interrupt handler. It lives at module level because the handler
// reaches it without an object; all of it is zero at program start.
#pragma once

#include <stdint.h>

#include "platform/interrupts.h"

constexpr uint16_t RECEIVE_BUFFER_SIZE = 256;

struct LineState {
  uint16_t base;  // UART base address; 0 while no port is selected
  // The receive buffer, and behind it room for the bytes that arrive while
  // TakeReply empties it; the handler stores while the count is below
  // receiveLimit (RECEIVE_BUFFER_SIZE, or twice that meanwhile).
  uint8_t receiveBuffer[2 * RECEIVE_BUFFER_SIZE];
  volatile uint16_t receiveLimit;
  // Written by the handler and read by the reply wait with interrupts on:
  // each is one 16-bit access.
  volatile uint16_t receiveCount;
  volatile uint16_t transmitterEmpty;  // LSR TEMT (0x40) as seen at our last interrupt
  FarPointer savedIrq3Vector;
  FarPointer savedIrq4Vector;
  // What opening the line found, for the teardown to put back.
  uint8_t foundIer;
  uint8_t foundMcr;
  uint8_t foundMaskBit;  // the line's bit of the 8259 mask: set if it was masked
};

extern LineState line;
