// CARDREAD's whole run on the simulated PC against the simulated card
// terminal with the sample card.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/program.h"
#include "tools/kvkterm/card/card_file.h"
#include "tools/kvkterm/card/card_image.h"
#include "tools/kvkterm/t1/terminal.h"

#ifndef KVK_SAMPLE_CARD
#error "the build names the sample card file"
#endif

inline kvkterm::TerminalConfig SampleCard() {
  kvkterm::TerminalConfig config;
  const kvkterm::CardFileResult card = kvkterm::LoadCardFile(KVK_SAMPLE_CARD);
  EXPECT_EQ(card.error, "");
  config.cardImage = kvkterm::BuildCardImage(card.fields).image;
  return config;
}

// CARDREAD with the built-in caller key on COM `port`: its exit code.
inline int RunCardread(int port) {
  std::string program = "CARDREAD.EXE", key = "KVK-READER-1", portText = std::to_string(port);
  char* argv[] = {program.data(), key.data(), portText.data(), nullptr};
  return static_cast<uint8_t>(ProgramMain(3, argv));
}
