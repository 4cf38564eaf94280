#include "baudcfg/port_lookup.h"

#include "platform/bios.h"
#include "platform/io.h"

uint16_t LookUpPort(int16_t port) {
  const int16_t serialPorts =
      static_cast<int16_t>((ReadBiosByte(Bios::EQUIPMENT_HIGH) & Bios::EQUIPMENT_SERIAL_MASK) >> 1);
  // The equipment word can count up to 7 ports, the base table holds only 4.
  if (port < 1 || port > serialPorts || port > Bios::COM_PORT_COUNT) return 0;
  return ReadBiosWord(static_cast<uint16_t>(Bios::COM_BASE_TABLE + 2 * (port - 1)));
}
