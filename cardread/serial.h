// The serial line to the card terminal: an 8250 at 9600 baud, 8 data bits,
// even parity, 1 stop bit, received through its own interrupt handler and
// transmitted by polling.
#pragma once

#include <stdint.h>

class Serial {
 public:
  // Finds the COM port (1-4) in the BIOS data area and opens the line,
  // discarding what its receiver held from before, or sets status to -1
  // and touches nothing.
  explicit Serial(int16_t port);
  // Puts back the IRQ mask bit, IER, MCR and both vectors as the
  // constructor found them; the line's speed and format stay 9600 8E1.
  ~Serial();
  Serial(const Serial&) = delete;
  Serial& operator=(const Serial&) = delete;

  // Sends the frame, waits up to 15 steps of 100 ms for expectedLength reply
  // bytes, copies exactly expectedLength bytes to reply and returns how many
  // bytes arrived.
  int32_t Exchange(const uint8_t* frame, int32_t frameLength, uint8_t* reply,
                   int32_t expectedLength);

  int16_t status;  // 0: line open; -1: no such port

  // The driver's own steps, public so that each can be checked on its own.
  int16_t SelectPort(int16_t port);
  int16_t SetBaudRate(int16_t rate);
  int16_t SetLineFormat(int16_t parity, int16_t dataBits, int16_t stopBits);
  void DiscardStaleBytes();
  void Start();
  void InstallHandler();
  void RestoreVectors();
  void OpenLine();
  void CloseLine();
  void EnableIrq(int16_t irq);
  void DisableIrq(int16_t irq);
  int32_t Send(const uint8_t* data, int32_t length);
  int32_t TakeReply(uint8_t* reply, int32_t expectedLength);
};

// How many frames Send has given up on, for a transmitter that never
// emptied ("TimeOut XMTRSR").
uint16_t TransmitTimeouts();

// Puts the PC back as the open line found it, if a line is open, once: the
// Serial destructor's teardown, for a way out that runs no destructor (DOS
// ending the program behind its back).
void TearDownOpenLine();
