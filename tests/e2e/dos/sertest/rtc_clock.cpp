/*
 * Counts the RTC's periodic interrupts in a global that the handler RtcTick increments and Ticks
 * reads. The constructor saves the vector, RTC registers and 8259 masks before it changes them,
 * and the destructor writes them back from the object.
 */
#include "tests/e2e/dos/sertest/rtc_clock.h"

#include "platform/io.h"

namespace {

constexpr uint16_t CMOS_INDEX = 0x70;
constexpr uint16_t CMOS_DATA = 0x71;
constexpr uint8_t RTC_REGISTER_A = 0x0A;  // bits 3-0: rate (6: 1024 Hz)
constexpr uint8_t RTC_REGISTER_B = 0x0B;  // bit 6: periodic interrupt enable (PIE)
constexpr uint8_t RTC_RATE_1024_HZ = 0x06;
constexpr uint8_t RTC_PIE = 0x40;
constexpr uint16_t MASTER_IMR = 0x21;
constexpr uint16_t SLAVE_IMR = 0xA1;
constexpr uint8_t IRQ2_CASCADE = 0x04;
constexpr uint8_t IRQ8 = 0x01;
constexpr uint8_t RTC_VECTOR = 0x70;

// Call with interrupts off: RtcTick writes port 70h too, and between these two accesses it would
// leave register C selected.
uint8_t ReadCmos(uint8_t index) {
  WritePort(CMOS_INDEX, index);
  return ReadPort(CMOS_DATA);
}

void WriteCmos(uint8_t index, uint8_t value) {
  WritePort(CMOS_INDEX, index);
  WritePort(CMOS_DATA, value);
}

uint16_t CodeSegment() {
  uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

}  // namespace

extern "C" {
// Shared by every RtcClock and not zeroed by the constructor, so only the difference between two
// readings counts; unsigned subtraction keeps it right across a wrap.
volatile uint32_t rtcTicks;
void RtcTick();
}

// Counts the tick, reads register C (which lets the RTC interrupt again)
// and ends the interrupt at both 8259s.
asm(R"(
        .code16
        .pushsection .text.RtcTick, "ax"
        .globl  RtcTick
RtcTick:
        pushw   %ax
        addl    $1, %cs:rtcTicks
        movb    $0x0C, %al
        outb    %al, $0x70
        inb     $0x71, %al
        movb    $0x20, %al
        outb    %al, $0xA0
        outb    %al, $0x20
        popw    %ax
        iret
        .popsection
        .code16gcc
)");

RtcClock::RtcClock() {
  previous_ = GetInterruptVector(RTC_VECTOR);
  DisableInterrupts();
  registerA_ = ReadCmos(RTC_REGISTER_A);
  registerB_ = ReadCmos(RTC_REGISTER_B);
  masterMask_ = ReadPort(MASTER_IMR);
  slaveMask_ = ReadPort(SLAVE_IMR);
  EnableInterrupts();
  SetInterruptVector(
      RTC_VECTOR,
      FarPointer{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(RtcTick)), CodeSegment()});
  DisableInterrupts();
  // Keeps bits 7-4 and replaces the rate: 0x2F becomes 0x26.
  WriteCmos(RTC_REGISTER_A, static_cast<uint8_t>((registerA_ & 0xF0) | RTC_RATE_1024_HZ));
  WriteCmos(RTC_REGISTER_B, static_cast<uint8_t>(registerB_ | RTC_PIE));
  // Reading register C clears flags already pending, which would otherwise hold back the next
  // interrupt.
  ReadCmos(0x0C);
  // A clear mask bit lets an IRQ through; IRQ8 needs both, since the slave reaches the CPU through
  // IRQ2.
  WritePort(SLAVE_IMR, static_cast<uint8_t>(slaveMask_ & ~IRQ8));
  WritePort(MASTER_IMR, static_cast<uint8_t>(masterMask_ & ~IRQ2_CASCADE));
  EnableInterrupts();
}

RtcClock::~RtcClock() {
  DisableInterrupts();
  // Register B goes first, so PIE is back to its old state before the rate changes.
  WriteCmos(RTC_REGISTER_B, registerB_);
  WriteCmos(RTC_REGISTER_A, registerA_);
  ReadCmos(0x0C);
  WritePort(SLAVE_IMR, slaveMask_);
  WritePort(MASTER_IMR, masterMask_);
  EnableInterrupts();
  SetInterruptVector(RTC_VECTOR, previous_);
}

uint32_t RtcClock::Ticks() const {
  DisableInterrupts();
  const uint32_t ticks = rtcTicks;
  EnableInterrupts();
  return ticks;
}
