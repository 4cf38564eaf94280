#include "platform/io.h"

#include "platform/dos/dos.h"

namespace {
constexpr uint16_t BIOS_DATA_SEGMENT = 0x0040;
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
