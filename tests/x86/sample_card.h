// What the emulated PC's CARDREAD tables share: kvk.txd for the sample card
// and the frames CARDREAD sends, as the host tests have them.
#pragma once

#include <string>

#include "tests/host/cardread/card_replies.h"
#include "tests/host/cardread/terminal_faults.h"

namespace x86 {

using namespace card_test;

// kvk.txd for the sample card, from the card file alone (as the host tests
// work it out).
inline std::string ExpectedFile() { return card_test::ExpectedFile(KVK_SAMPLE_CARD); }

}  // namespace x86
