// Channel 0 of the PC's 8254 timer (1.193182 MHz input, OUT0 wired to IRQ0)
// in mode 2 or mode 3 with any reload, and the BIOS's INT 8 handler that
// keeps the tick count at 0040:006C. Ports 40h (channel 0) and 43h (control
// words, counter latch and read-back commands).
#pragma once

#include <stdint.h>

#include <functional>

#include "platform/sim/machine.h"

namespace sim {

class Pit8254 {
 public:
  static constexpr uint32_t CLOCK_HZ = 1193182;

  // Whose 8254 port 40h shows, as sampled there by a DOS program (PITSAMP);
  // the timing of OUT0 and IRQ0 is the data sheet's for all of them.
  enum class Emulation {
    DataSheet,
    // DOSBox 0.74 works the count out from its own clock, truncated: it
    // shows one clock's worth less than the data sheet (in mode 3 with the
    // lowest bit cleared), so it reads 0 in the last clock of every period
    // (mode 2) and half (mode 3), and never an even top; in mode 2 its
    // status byte shows OUT0 high throughout.
    DosBox,
    // QEMU: in mode 3 an odd reload N counts N, N - 2, ..., 1 in the first
    // half (OUT0 high) and N - 1, ..., 2 in the second; a read-back takes
    // the status a moment after the count, so the last count of a half may
    // come with the next half's OUT0.
    Qemu,
  };
  Emulation emulation = Emulation::DataSheet;

  explicit Pit8254(Machine& machine) : machine_(machine) {}

  // Channel 0 programmed now: mode 2 or 3, reload 1-65536 (0 stands for
  // 65536); a new period starts.
  void Program(uint8_t mode, uint32_t reload);
  uint8_t mode() const { return mode_; }
  uint32_t reload() const { return reload_; }

  uint8_t Read(uint16_t port);
  void Write(uint16_t port, uint8_t value);

  // The count and OUT0 now.
  uint16_t Count() const;
  bool Output() const;
  // The IRQ0 request line: OUT0, but rising late after a wrap that comes
  // late (lateBy below).
  bool InterruptLine() const;

  // IRQ0 reached the BIOS's INT 8 handler, with a resident program in front
  // of it when the timer runs faster than the BIOS's rate: the program adds
  // the reload to a sum and passes the interrupt on each time the sum
  // reaches 65536 (every 65536 / reload-th IRQ0), acknowledging the others
  // itself. The BIOS counts the tick (midnight: 1800B0h ticks, back to 0 and
  // the flag at 0040:0070 set) and sends the EOI.
  void TimerInterrupt();

  // Options of the handler chain. No resident program keeps the tick: every
  // IRQ0 reaches the BIOS, whose tick then counts at the timer's rate.
  bool biosCountsEveryIrq0 = false;
  // The handler chain holds the processor this long on every IRQ0, with
  // interrupts disabled (a fast timer's hook on a slow processor): 0 for none.
  Nanos handlerTimePerIrq0 = 0;
  // A handler in front of the BIOS that keeps
  // the processor busy this long before it passes a tick on, with interrupts
  // disabled (a slow timer interrupt): 0 for none.
  Nanos stallPerTick = 0;
  // That handler sits behind the BIOS's instead: it works with interrupts
  // enabled once the BIOS has counted the tick and ended the interrupt.
  bool stallAfterTheBios = false;
  // It sits in front of the one that holds ticks back (holdBackEvery), so
  // it works on every IRQ0 that reaches the BIOS's chain.
  bool stallHeldBackToo = false;
  // The tick count no longer moves (a handler that never passes IRQ0 on).
  bool tickStopped = false;
  // IRQ0 raised this long after every lateEvery-th wrap (an emulator whose
  // timer callback runs late); less than OUT0's high time. 0: on time.
  Nanos lateBy = 0;
  int lateEvery = 1;
  // Every holdBackEvery-th BIOS tick held back by a handler in front of the
  // BIOS and handed on with the next one, two at once (a virtual machine or
  // multitasker catching up a lost tick). 0: none.
  int holdBackEvery = 0;
  // A handler run as an interrupt (when the flag allows) right after each
  // read-back command: another program's timer code that latches channel 0
  // itself between the command and the reads that belong to it (its own
  // read-back commands ask for no further run).
  std::function<void()> interruptAfterReadBack;
  // The count that port 40h shows moves only at multiples of this time, as
  // an emulator's 8254 that it works out from a coarse clock: reads in
  // between give the same count, as on a PC whose reads come faster than
  // the timer's input clock. 0: it moves at every clock.
  Nanos countShownEvery = 0;
  // The count stays as it is now (a stopped counter); its IRQ0 stops too.
  void StopCount();

  // The tick count at 0040:006C.
  void SetTicks(uint32_t ticks);
  uint32_t Ticks() const;

 private:
  uint64_t ClocksNow() const;
  void ScheduleEdges(uint64_t periodStart);
  uint16_t CountAt(uint64_t clocks) const;
  uint16_t DataSheetCountAt(uint64_t clocks) const;
  bool StatusOutputAt(uint64_t clocks) const;
  uint64_t ClocksShown() const;  // the clock that port 40h shows: countShownEvery
  uint16_t CountShown() const;
  bool OutputAt(uint64_t clocks) const;

  Machine& machine_;
  uint8_t mode_ = 3;
  uint32_t reload_ = 65536;
  uint64_t start_ = 0;  // clock number at which the current programming started
  bool stopped_ = false;
  uint64_t stoppedAt_ = 0;   // the clock number the count stopped at
  uint32_t generation_ = 0;  // edges scheduled for an older programming do nothing
  uint32_t passOnSum_ = 0;   // the resident program's sum of reloads
  uint64_t wraps_ = 0;       // periods ended since installation
  Nanos raiseAt_ = 0;        // a late IRQ0 rises no earlier than this
  uint32_t ticksPassed_ = 0;
  uint32_t ticksOwed_ = 0;  // BIOS ticks held back
  bool inReadBackHandler_ = false;
  // Port 43h/40h state.
  bool countLatched_ = false;
  bool statusLatched_ = false;
  uint16_t latchedCount_ = 0;
  uint8_t latchedStatus_ = 0;
  bool readHigh_ = false;   // next read of 40h gives the high byte
  bool writeHigh_ = false;  // next write of 40h gives the high byte
  uint8_t newMode_ = 3;
  uint8_t lowWritten_ = 0;
};

}  // namespace sim
