/*
 * Plays the PC beneath the platform's calls: port, BIOS data, vector and interrupt flag accesses
 * are recorded and acted on by simulated devices. Each port access costs time, which Tick spends
 * by running the events that fall due; DeliverInterrupts then runs handlers while the interrupt
 * flag is set. Handlers and events make port accesses themselves, so these calls nest. The
 * functions at the end turn a log into text and measure how long it kept interrupts off.
 */
#include "platform/sim/machine.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "platform/bios.h"
#include "platform/pic.h"
#include "platform/sim/pit8254.h"

namespace sim {

namespace {
Machine* current = nullptr;

constexpr uint16_t STANDARD_BASES[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint8_t STANDARD_IRQS[4] = {4, 3, 4, 3};

// Where the BIOS's handler of vector n sits: all different, none of them ours.
FarPointer BiosHandler(int n) { return FarPointer{static_cast<uint16_t>(0xE000 + n * 4), 0xF000}; }
}  // namespace

Machine::Machine() : previous_(current) {
  current = this;
  events_.reserve(64);
  for (int n = 0; n < 256; ++n) vectors_[n] = BiosHandler(n);
}

// Puts back the machine that was current at construction, so nested machines must go in reverse
// order; otherwise `current` could point at one already gone.
Machine::~Machine() { current = previous_; }

Machine& Machine::Current() {
  if (!current) throw std::logic_error("no simulated machine");
  return *current;
}

// `port` counts from 1. The low byte goes first, as BiosReadWord expects: COM2 at 2F8h puts F8h,
// then 02h, two bytes past the start of the table.
void Machine::SetComBase(int port, uint16_t base) {
  const uint16_t offset = static_cast<uint16_t>(Bios::COM_BASE_TABLE + 2 * (port - 1));
  bios_[offset] = static_cast<uint8_t>(base);
  bios_[offset + 1] = static_cast<uint8_t>(base >> 8);
}

void Machine::SetSerialPortCount(int count) {
  uint8_t& high = bios_[Bios::EQUIPMENT_HIGH];
  // The count goes into bits 1 to 3, so 2 ports give 04h; the bits outside the mask stay as they
  // were.
  high = static_cast<uint8_t>((high & ~Bios::EQUIPMENT_SERIAL_MASK) | ((count & 7) << 1));
}

void Machine::SetBiosByte(uint16_t offset, uint8_t value) { bios_[offset & 0xFF] = value; }

uint8_t Machine::BiosByte(uint16_t offset) const { return bios_[offset & 0xFF]; }

void Machine::InstallStandardPorts(int count) {
  for (int port = 1; port <= count && port <= 4; ++port) {
    AddUart(STANDARD_BASES[port - 1], STANDARD_IRQS[port - 1]);
    SetComBase(port, STANDARD_BASES[port - 1]);
  }
  SetSerialPortCount(count);
}

Uart8250& Machine::AddUart(uint16_t base, uint8_t irq) {
  // Each UART has an allocation of its own, so the reference returned stays valid when the vector
  // grows.
  uarts_.push_back(std::make_unique<Uart8250>(*this, base, irq));
  return *uarts_.back();
}

Pit8254& Machine::InstallTimer(uint8_t mode, uint32_t reload) {
  timer_ = std::make_unique<Pit8254>(*this);
  timer_->Program(mode, reload);
  return *timer_;
}

Uart8250* Machine::UartAt(uint16_t base) {
  for (auto& uart : uarts_) {
    if (uart->base() == base) return uart.get();
  }
  return nullptr;
}

std::vector<AccessRecord> Machine::LogFor(uint16_t base) const {
  std::vector<AccessRecord> out;
  for (const AccessRecord& r : log_) {
    const bool port = r.kind == Access::PortRead || r.kind == Access::PortWrite;
    const bool ours = r.address >= base && r.address < base + 8;
    const bool pic = r.address == Pic::COMMAND || r.address == Pic::IMR;
    // Records other than port accesses stay, as do the 8259's ports, so one UART's accesses keep
    // their order among the interrupts around them.
    if (!port || ours || pic) out.push_back(r);
  }
  return out;
}

void Machine::RegisterEntry(FarPointer entry, std::function<void()> handler) {
  for (auto& known : entries_) {
    if (known.first == entry) {
      // An address has one handler: registering it again replaces the old one.
      known.second = std::move(handler);
      return;
    }
  }
  entries_.emplace_back(entry, std::move(handler));
}

void Machine::RunHandler(FarPointer target) {
  for (auto& entry : entries_) {
    if (entry.first == target) {
      // A copy: the handler may register entries itself.
      const std::function<void()> handler = entry.second;
      handler();
      return;
    }
  }
  // The BIOS's timer handler counts the tick too.
  if (timer_ && target == BiosHandler(0x08)) {
    timer_->TimerInterrupt();
    return;
  }
  if (biosHandlerMasksInService && pic_.isr() != 0) {
    // The levels in service are read before the end of interrupt clears one. With IRQ4 in service
    // the mask gains 10h.
    pic_.SetImrDirect(pic_.imr() | pic_.isr());
    pic_.Write(Pic::COMMAND, Pic::EOI);
    return;
  }
  // With this knob off the handler is a bare return, and the level stays in service.
  if (biosHandlerEndsInterrupt) pic_.Write(Pic::COMMAND, Pic::EOI);
}

void Machine::Schedule(Nanos at, std::function<void()> action) {
  // A time already past becomes now, so that taking the event cannot turn the clock back. The
  // running number tells events of one time apart.
  events_.push_back(ScheduledEvent{std::max(at, now_), eventOrder_++, std::move(action)});
  std::push_heap(events_.begin(), events_.end(), LaterEvent{});
}

// Moves the clock on, stopping at each event so that its action sees its own time. An event
// exactly at the target still runs.
void Machine::Tick(Nanos duration) {
  const Nanos target = now_ + duration;
  // Most port accesses fall between two events: nothing to look at then.
  while (NextEventAt() <= target) {
    std::pop_heap(events_.begin(), events_.end(), LaterEvent{});
    now_ = events_.back().at;
    // Taken out of the heap before it runs, because an action that schedules another event may
    // reallocate the vector.
    const std::function<void()> action = std::move(events_.back().action);
    events_.pop_back();
    action();  // may schedule more
    // Delivered after each event, not once at the end: otherwise a long wait would serve its
    // interrupts only when it is over.
    DeliverInterrupts();
  }
  // An event's own port accesses may have run past the target.
  if (now_ < target) now_ = target;
}

void Machine::Advance(Nanos duration) {
  Tick(duration);
  DeliverInterrupts();
}

void Machine::UpdateInterruptLines() {
  // UARTs jumpered to one IRQ drive it together: the line is up while any
  // of them holds its output up, and the 8259 sees an interrupt only when it
  // rises.
  uint8_t levels = 0;
  for (auto& uart : uarts_) {
    if (uart->lineUp()) levels |= static_cast<uint8_t>(1u << uart->irq());
  }
  if (timer_ && timer_->InterruptLine()) levels |= 1;  // OUT0 drives IRQ0
  const uint8_t changed = levels ^ lineLevels_;
  lineLevels_ = levels;
  for (uint8_t irq = 0; changed >> irq; ++irq) {
    if (changed & (1u << irq)) pic_.SetLine(irq, levels & (1u << irq));
  }
}

void Machine::DeliverInterrupts() {
  // A processor takes an interrupt only between instructions with IF set.
  // The handler starts with IF clear; one that sets it again (STI) can be
  // interrupted in turn by a level that the 8259 lets through.
  while (interruptFlag_) {
    if (requested_.empty() && pic_.irr() == 0) return;  // nothing asks
    std::function<void()> requested;
    uint8_t number = 0;
    // Requested interrupts go ahead of the 8259's and leave its registers alone: with no
    // acknowledge, nothing goes into service.
    if (!requested_.empty()) {
      number = requested_.front().first;
      requested = std::move(requested_.front().second);
      requested_.erase(requested_.begin());
    } else {
      const int irq = pic_.Pending();
      // Something is requested, but the 8259 lets none of it through now.
      if (irq < 0) return;
      number = pic_.Acknowledge(irq);
    }
    ++interruptsTaken_;
    Record(Access::InterruptTaken, number, 0);
    // Cleared before the handler runs: its port accesses come back into this method, which must
    // take nothing more until the handler sets the flag again.
    interruptFlag_ = false;
    if (requested) {
      requested();
    } else {
      RunHandler(vectors_[number]);
    }
    Record(Access::InterruptReturned, number, 0);
    interruptFlag_ = true;  // IRET restores the interrupted code's flags
  }
}

// Only queues. The handler runs at the next delivery with the interrupt flag set, in place of
// whatever the vector points to.
void Machine::RequestInterrupt(uint8_t number, std::function<void()> handler) {
  requested_.emplace_back(number, std::move(handler));
}

Uart8250* Machine::UartFor(uint16_t port) const {
  for (const auto& uart : uarts_) {
    if (port >= uart->base() && port < uart->base() + 8) return uart.get();
  }
  return nullptr;
}

uint8_t Machine::PortRead(uint16_t port) {
  uint8_t value = 0xFF;  // an empty ISA bus reads all ones
  if (port == Pic::COMMAND || port == Pic::IMR) {
    value = pic_.Read(port);
  } else if (timer_ && (port == 0x40 || port == 0x43)) {
    value = timer_->Read(port);
  } else if (Uart8250* uart = UartFor(port)) {
    value = uart->Read(static_cast<uint16_t>(port - uart->base()));
  }
  Record(Access::PortRead, port, value);
  // The value is settled before time passes, so what arrives during this access shows only in a
  // later read.
  Tick(portAccessTime);
  DeliverInterrupts();
  return value;
}

// Tells how many further reads of `port`, up to `most`, must give the same value. At 0, `*value`
// is left unset.
uint16_t Machine::UnchangingReads(uint16_t port, uint16_t most, uint8_t* value) const {
  // Between events nothing moves: the devices change only in events, and
  // an interrupt that could come has been taken after the last access.
  const Nanos next = NextEventAt();
  if (next <= now_ + portAccessTime) return 0;
  // Read k (from 0) ends at now + (k + 1) access times: before the next event.
  const Nanos quiet = (next - now_ - 1) / portAccessTime;
  const Uart8250* uart = UartFor(port);
  if (!uart) return 0;
  const uint16_t offset = static_cast<uint16_t>(port - uart->base());
  if (!uart->ReadLeavesAsIs(offset)) return 0;
  *value = uart->Peek(offset);
  return static_cast<uint16_t>(quiet < most ? quiet : most);
}

// Gives the result, log and clock of a plain loop of PortRead, but adds quiet stretches in one go.
// If the port never changes, a budget of 100 takes one real read, 98 added ones and a last real
// read, then returns 0.
uint16_t Machine::PollPort(uint16_t port, uint8_t bits, uint16_t budget) {
  for (;;) {
    if (PortRead(port) & bits) return budget;
    if (--budget == 0) return 0;
    // The reads that must repeat this one, short of the last of the budget.
    uint8_t value = 0;
    const uint16_t reads = UnchangingReads(port, static_cast<uint16_t>(budget - 1), &value);
    // A value that shows one of `bits` is left to PortRead, which ends the poll with the right
    // budget.
    if (reads == 0 || (value & bits)) continue;
    if (keepLog) log_.insert(log_.end(), reads, AccessRecord{Access::PortRead, port, value});
    now_ += reads * portAccessTime;
    budget = static_cast<uint16_t>(budget - reads);
  }
}

void Machine::PortWrite(uint16_t port, uint8_t value) {
  Record(Access::PortWrite, port, value);
  if (port == Pic::COMMAND || port == Pic::IMR) {
    pic_.Write(port, value);
  } else if (timer_ && (port == 0x40 || port == 0x43)) {
    timer_->Write(port, value);
  } else if (Uart8250* uart = UartFor(port)) {
    uart->Write(static_cast<uint16_t>(port - uart->base()), value);
  }
  // A write can raise or drop a device's interrupt output. The 8259 must learn of it before the
  // delivery below, or the interrupt would not follow this access.
  UpdateInterruptLines();
  Tick(portAccessTime);
  DeliverInterrupts();
}

uint8_t Machine::BiosReadByte(uint16_t offset) {
  const uint8_t value = bios_[offset & 0xFF];
  Record(Access::BiosRead, offset, value);
  return value;
}

uint16_t Machine::BiosReadWord(uint16_t offset) {
  // Offsets wrap within 256 bytes, so a word at FFh takes its high byte from 00h. The log gets one
  // record for the whole word, with the offset as asked.
  const uint16_t value =
      static_cast<uint16_t>(bios_[offset & 0xFF] | (bios_[(offset + 1) & 0xFF] << 8));
  Record(Access::BiosRead, offset, value);
  return value;
}

void Machine::Cli() {
  Record(Access::InterruptsOff, 0, 0);
  interruptFlag_ = false;
}

void Machine::Sti() {
  Record(Access::InterruptsOn, 0, 0);
  interruptFlag_ = true;
  // Whatever came up while the flag was clear is taken here, before the caller goes on.
  DeliverInterrupts();
}

FarPointer Machine::GetVector(uint8_t number) {
  const FarPointer value = vectors_[number];
  // The segment goes in the high half, which Describe splits again: F000:E030 is logged as
  // F000E030h.
  Record(Access::GetVector, number, static_cast<uint32_t>(value.segment) << 16 | value.offset);
  return value;
}

void Machine::SetVector(uint8_t number, FarPointer value) {
  Record(Access::SetVector, number, static_cast<uint32_t>(value.segment) << 16 | value.offset);
  vectors_[number] = value;
}

void Machine::Wait(uint16_t milliseconds) { WaitFor(milliseconds * MILLISECOND); }

void Machine::WaitFor(Nanos duration) {
  if (!interruptFlag_) ++waitsWithInterruptsDisabled;
  // A wait of 0 costs nothing: no overrun is added, no event runs and no interrupt is delivered.
  if (duration != 0) Advance(duration + waitOverrun);
}

void* Machine::Allocate(uint16_t size) {
  // Blocks come filled with zeros and last as long as the machine.
  heapBlocks_.push_back(std::make_unique<uint8_t[]>(size));
  return heapBlocks_.back().get();
}

void Machine::PressCtrlBreakAt(Nanos at) {
  Schedule(at, [this] {
    // The guards are counted when the break comes, not when it is scheduled.
    if (unattendedGuards == 0) ++breaksThatWouldEndProgram;
  });
}

std::string Describe(const AccessRecord& r) {
  char text[64];
  switch (r.kind) {
    case Access::PortRead:
      std::snprintf(text, sizeof text, "in  %03X -> %02X", r.address, r.value);
      break;
    case Access::PortWrite:
      std::snprintf(text, sizeof text, "out %03X <- %02X", r.address, r.value);
      break;
    case Access::BiosRead:
      std::snprintf(text, sizeof text, "bios 0040:%04X -> %X", r.address, r.value);
      break;
    case Access::InterruptsOff:
      std::snprintf(text, sizeof text, "cli");
      break;
    case Access::InterruptsOn:
      std::snprintf(text, sizeof text, "sti");
      break;
    case Access::InterruptTaken:
      std::snprintf(text, sizeof text, "interrupt %02X", r.address);
      break;
    case Access::InterruptReturned:
      std::snprintf(text, sizeof text, "iret %02X", r.address);
      break;
    case Access::GetVector:
      std::snprintf(text, sizeof text, "get vector %02X -> %04X:%04X", r.address, r.value >> 16,
                    r.value & 0xFFFF);
      break;
    case Access::SetVector:
      std::snprintf(text, sizeof text, "set vector %02X <- %04X:%04X", r.address, r.value >> 16,
                    r.value & 0xFFFF);
      break;
  }
  return text;
}

std::string Describe(const std::vector<AccessRecord>& records) {
  std::string out;
  for (const AccessRecord& r : records) out += Describe(r) + "\n";
  return out;
}

// Measures a stretch by its port accesses, not by time. A CLI or a taken interrupt opens it, an
// STI or IRET closes it: cli, out, in, sti as records 0 to 3 give 2 accesses and a `last` of 3.
InterruptsOffStretch LongestInterruptsOff(const std::vector<AccessRecord>& records,
                                          Stretches which) {
  InterruptsOffStretch longest, current;
  bool off = false;
  bool counted = false;  // the stretch is of the kind asked for
  for (size_t i = 0; i < records.size(); ++i) {
    switch (records[i].kind) {
      case Access::InterruptsOff:
      case Access::InterruptTaken:
        // A CLI inside an open stretch starts nothing new: the stretch keeps its beginning, and
        // whether it counts depends on the record that opened it.
        if (!off) {
          current = InterruptsOffStretch{0, i, i};
          counted = which == Stretches::All || records[i].kind == Access::InterruptsOff;
        }
        off = true;
        break;
      case Access::InterruptsOn:
      case Access::InterruptReturned:
        // Of equally long stretches the later one wins, and one without port accesses can still be
        // reported.
        if (off && counted && current.portAccesses >= longest.portAccesses) {
          longest = current;
          longest.last = i;
        }
        off = false;
        break;
      case Access::PortRead:
      case Access::PortWrite:
        if (off) ++current.portAccesses;
        break;
      default:
        break;
    }
  }
  // A log that ends with IF clear: that stretch counts as far as it goes.
  if (off && counted && current.portAccesses >= longest.portAccesses) {
    longest = current;
    // Here `last` is one past the final record, as no record closed the stretch.
    longest.last = records.size();
  }
  return longest;
}

}  // namespace sim
