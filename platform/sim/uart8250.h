// An 8250 UART, or a 16550 with its FIFO once FCR turns it on, as far as a
// polling transmitter and an interrupt-driven receiver see it: divisor
// latch, LCR, IER, IIR, FCR, MCR, LSR, MSR and scratch; transmitter timing
// from the divisor and line format; a peer on the far end of the line.
//
// With the FIFO on, the receiver holds up to 16 bytes; received data
// interrupts (IIR 04h) once the FIFO holds the trigger level (1, 4, 8 or
// 14 bytes), and bytes below it interrupt as a character time-out (IIR 0Ch)
// once 4 character times pass with nothing received or read; IIR bits 7-6
// read 11. The transmitter is modelled as the 8250's holding register in
// both modes: the programs write one byte per THRE.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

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
  // What a read of `offset` gives now, and whether it would leave the UART
  // as it is (no flag cleared, no received byte taken).
  uint8_t Peek(uint16_t offset) const;
  bool ReadLeavesAsIs(uint16_t offset) const;
  // FIFO control as a program writing FCR leaves it.
  void SetFcrDirect(uint8_t fcr) { Write(FCR_OFFSET, fcr); }
  bool fifoEnabled() const { return fifoEnabled_; }
  int triggerLevel() const { return triggerLevel_; }
  // Received bytes not yet read: in the FIFO, or 0 or 1 in RBR without it.
  size_t waiting() const { return received_.size(); }

  // One character on the line: start bit, data bits, parity, stop bits.
  Nanos CharacterTime() const;
  int BitsPerCharacter() const;

  void AttachPeer(SerialPeer* peer) { peer_ = peer; }
  // A byte whose stop bit reaches the receiver at `at` (not before now).
  void ReceiveAt(uint8_t byte, Nanos at);
  // One that reaches it now: for a peer's own event at the byte's time.
  void ReceiveNow(uint8_t byte);
  // Bytes that reach it `step` apart, the first at `first`: each arrives in
  // its own event, which schedules the next, so that a flood of a thousand
  // bytes keeps the machine's event list short.
  void ReceiveSeries(std::vector<uint8_t> bytes, Nanos first, Nanos step);
  // A transmitter that never empties (broken hardware or lost clock).
  void SetTransmitterStuck(bool stuck) { transmitterStuck_ = stuck; }

  // Bytes the UART has put on the line, in order.
  const std::vector<uint8_t>& transmitted() const { return transmitted_; }
  // Received bytes lost because the receiver buffer register was still full.
  int overruns() const { return overruns_; }

  // The interrupt output after OUT2, as the 8259 sees it.
  bool InterruptLine() const;
  // The same, as of the UART's last change.
  bool lineUp() const { return lineUp_; }

 private:
  static constexpr uint16_t FCR_OFFSET = 2;
  static constexpr size_t FIFO_SIZE = 16;

  // After every change of a register or flag: tells the machine when the
  // output moved.
  void LineMayHaveChanged();
  void StartShifting(uint8_t byte);
  bool ReceivedDataInterrupt() const;
  // Restarts the character time-out: something was received or read.
  void ReceiverActivity();

  Machine& machine_;
  uint16_t base_;
  uint8_t irq_;
  uint16_t divisor_ = 12;
  uint8_t lcr_ = 0x03;
  uint8_t ier_ = 0;
  uint8_t mcr_ = 0;
  uint8_t scr_ = 0;
  // The FIFO, or RBR (at most 1) without it: a ring of 16 bytes.
  class ReceiveBuffer {
   public:
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    uint8_t front() const { return bytes_[first_]; }
    void pop_front() {
      first_ = (first_ + 1) % FIFO_SIZE;
      --count_;
    }
    void push_back(uint8_t byte) { bytes_[(first_ + count_++) % FIFO_SIZE] = byte; }
    void clear() { first_ = count_ = 0; }

   private:
    uint8_t bytes_[FIFO_SIZE] = {};
    size_t first_ = 0, count_ = 0;
  };
  ReceiveBuffer received_;
  uint8_t lastRead_ = 0;  // what RBR reads when nothing waits
  bool fifoEnabled_ = false;
  int triggerLevel_ = 1;
  bool timeoutPending_ = false;
  uint64_t timeoutGeneration_ = 0;
  bool overrunFlag_ = false;
  bool thrFull_ = false;
  uint8_t thr_ = 0;
  bool shifting_ = false;
  bool threInterruptPending_ = false;
  bool transmitterStuck_ = false;
  SerialPeer* peer_ = nullptr;
  std::vector<uint8_t> transmitted_;
  int overruns_ = 0;
  bool lineUp_ = false;
  struct Series {
    std::vector<uint8_t> bytes;
    size_t next;
    Nanos at;  // when bytes[next] arrives
    Nanos step;
  };
  void ScheduleNextOf(Series* series);
  std::vector<std::unique_ptr<Series>> series_;
};

}  // namespace sim
