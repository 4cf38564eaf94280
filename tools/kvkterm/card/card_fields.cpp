/*
 * Ties each card field's tag byte to its key text and finds a key's table index by linear search.
 */
#include "tools/kvkterm/card/card_fields.h"

namespace kvkterm {

// CardFields::values is indexed by position in this table and BuildCardImage writes in this order,
// so rows must not be sorted by tag: 0x8F belongs third.
const std::array<FieldDefinition, FIELD_COUNT> FIELD_TABLE = {{
    {0x80, "KrankenkassenName"},
    {0x81, "KrankenkassenNummer"},
    {0x8F, "VKNR"},
    {0x82, "VersichertenNummer"},
    {0x83, "VersichertenStatus"},
    {0x90, "StatusErgaenzung"},
    {0x84, "Titel"},
    {0x85, "Vorname"},
    {0x86, "Namenszusatz"},
    {0x87, "FamilienName"},
    {0x88, "GeburtsDatum"},
    {0x89, "StrasseHausNr"},
    {0x8A, "WohnsitzLaenderCode"},
    {0x8B, "Postleitzahl"},
    {0x8C, "Ortsname"},
    {0x8D, "GueltigkeitsDatum"},
}};

int FieldIndexOfKey(const std::string& key) {
  for (int i = 0; i < FIELD_COUNT; ++i) {
    if (key == FIELD_TABLE[i].key) return i;
  }
  return -1;
}

}  // namespace kvkterm
