#include "platform/dos/channel0.h"

#include "platform/interrupts.h"
#include "platform/io.h"

namespace {

constexpr uint16_t PIT_CHANNEL0 = 0x40;
constexpr uint16_t PIT_COMMAND = 0x43;
// Read-back: bits 7-6 set, bit 5 clear (latch count), bit 4 clear (latch status), bit 1 channel 0.
constexpr uint8_t PIT_READ_BACK_CHANNEL0 = 0xC2;
constexpr uint8_t PIT_STATUS_OUT = 0x80;
constexpr uint8_t PIT_STATUS_MODE3 = 0x06;  // mode bits 2-1 both set: mode 3 (011 or 111)

}  // namespace

Channel0Sample ReadChannel0() {
  DisableInterrupts();
  WritePort(PIT_COMMAND, PIT_READ_BACK_CHANNEL0);
  const uint8_t status = ReadPort(PIT_CHANNEL0);
  const uint8_t low = ReadPort(PIT_CHANNEL0);
  const uint8_t high = ReadPort(PIT_CHANNEL0);
  EnableInterrupts();
  return Channel0Sample{static_cast<uint16_t>(high << 8 | low),
                        (status & PIT_STATUS_MODE3) == PIT_STATUS_MODE3,
                        (status & PIT_STATUS_OUT) != 0};
}
