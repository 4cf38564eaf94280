// The six T=1 blocks that CARDREAD sends, stored whole (prologue,
// information field, LRC) and sent byte for byte as stored. After the
// RESYNCH both sides count from 0, so the I-blocks carry N(S) 0, 1, 0, 1, 0
// and are right only in this order.
#pragma once

#include <stdint.h>

// S(RESYNCH request) to the terminal.
extern const uint8_t RESYNCH_REQUEST[4];
// CT-BCS REQUEST ICC, interface 1, no response data, wait 1 s for a card.
extern const uint8_t REQUEST_ICC[10];
// SELECT FILE of the KVK application by its AID D2 76 00 00 01 01.
extern const uint8_t SELECT_KVK_APPLICATION[15];
// READ BINARY from offset 0, Le 0 (up to 256 bytes).
extern const uint8_t READ_BINARY[9];
// CT-BCS EJECT ICC, interface 1.
extern const uint8_t EJECT_ICC[9];
// CT-BCS RESET CT of the terminal itself.
extern const uint8_t RESET_CT[9];
