#include "platform/io.h"

#include "platform/dos/dos.h"

namespace {
constexpr uint16_t BIOS_DATA_SEGMENT = 0x0040;
}

uint8_t ReadPort(uint16_t port) {
  uint8_t value;
  asm volatile("inb %w1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

void WritePort(uint16_t port, uint8_t value) {
  // Arguments come in EAX (port) and EDX (value): one exchange puts them
  // where OUT wants them.
  asm volatile("xchgl %k0, %k1\n\toutb %b0, %w1" : "+a"(port), "+d"(value));
}

uint8_t ReadBiosByte(uint16_t offset) {
  dos::SetFs(BIOS_DATA_SEGMENT);
  return dos::ReadFsByte(offset);
}

// One instruction: a word that an interrupt handler updates is never torn.
uint16_t ReadBiosWord(uint16_t offset) {
  dos::SetFs(BIOS_DATA_SEGMENT);
  return dos::ReadFsWord(offset);
}
