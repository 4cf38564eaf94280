// An 8250 UART without FIFO, as far as a polling transmitter and an
// interrupt-driven receiver see it: divisor latch, LCR, IER, IIR, MCR, LSR,
// MSR and scratch; transmitter timing from the divisor and line format; a
// peer on the far end of the line.
#pragma once

#include <stdint.h>

#include <deque>

namespace sim {

class Machine;
using Nanos = uint64_t;

// The far end of the serial line.
class SerialPeer {
 public:
  virtual ~SerialPeer() = default;
  // The UART has finished sending `byte` (its stop bit is out) at `at`.
  virtual void OnByteFromUart(uint8_t byte, Nanos at) = 0;
};

class Uart8250 {
 public:
  Uart8250(Machine& machine, uint16_t base, uint8_t irq);

  uint16_t base() const { return base_; }
  uint8_t irq() const { return irq_; }

  uint8_t Read(uint16_t offset);
  void Write(uint16_t offset, uint8_t value);

  // Register contents as they stand, without side effects.
  uint8_t lcr() const { return lcr_; }
  uint8_t ier() const { return ier_; }
  uint8_t mcr() const { return mcr_; }
  uint16_t divisor() const { return divisor_; }
  uint8_t PeekLsr() const;
  uint8_t PeekIir() const;
  void SetRegistersDirect(uint8_t lcr, uint16_t divisor, uint8_t ier, uint8_t mcr);

  // One character on the line: start bit, data bits, parity, stop bits.
  Nanos CharacterTime() const;
  int BitsPerCharacter() const;

  void AttachPeer(SerialPeer* peer) { peer_ = peer; }
  // A byte whose stop bit reaches the receiver at `at` (not before now).
  void ReceiveAt(uint8_t byte, Nanos at);
  // A transmitter that never empties (broken hardware or lost clock).
  void SetTransmitterStuck(bool stuck) { transmitterStuck_ = stuck; }

  // Bytes the UART has put on the line, in order.
  const std::deque<uint8_t>& transmitted() const { return transmitted_; }
  // Received bytes lost because the receiver buffer register was still full.
  int overruns() const { return overruns_; }

  // The interrupt output after OUT2, as the 8259 sees it.
  bool InterruptLine() const;

 private:
  void ReceiveNow(uint8_t byte);
  void StartShifting(uint8_t byte);

  Machine& machine_;
  uint16_t base_;
  uint8_t irq_;
  uint16_t divisor_ = 12;
  uint8_t lcr_ = 0x03;
  uint8_t ier_ = 0;
  uint8_t mcr_ = 0;
  uint8_t scr_ = 0;
  uint8_t rbr_ = 0;
  bool dataReady_ = false;
  bool overrunFlag_ = false;
  bool thrFull_ = false;
  uint8_t thr_ = 0;
  bool shifting_ = false;
  bool threInterruptPending_ = false;
  bool transmitterStuck_ = false;
  SerialPeer* peer_ = nullptr;
  std::deque<uint8_t> transmitted_;
  int overruns_ = 0;
};

}  // namespace sim
