// CARDREAD when a critical error strikes kvk.txd: the call fails where DOS
// allows a Fail, and without its file the read fails (no EJECT ICC, no
// RESET CT); where it does not, DOS ends the program behind its back and the
// guard's teardown must have put the PC back before that, since nothing of
// the program runs afterwards.
#include <gtest/gtest.h>

#include <string>

#include "cardread/line_state.h"
#include "platform/program.h"
#include "platform/sim/machine.h"
#include "tools/kvkterm/card/card_file.h"
#include "tools/kvkterm/card/card_image.h"
#include "tools/kvkterm/line/sim_link.h"
#include "tools/kvkterm/t1/terminal.h"

#ifndef KVK_SAMPLE_CARD
#error "the build names the sample card file"
#endif

namespace {

using CriticalError = sim::Machine::CriticalError;

struct EndCase {
  const char* name;
  CriticalError onCreate;
  CriticalError onWrite;
  int exitCode;
  bool endedByDos;
  size_t framesSent;
};

const EndCase CASES[] = {
    {"FailOnCreate", CriticalError::FailAllowed, CriticalError::None, 0, false, 4},
    {"FailOnWrite", CriticalError::None, CriticalError::FailAllowed, 0, false, 4},
    {"AbortOnCreate", CriticalError::FailNotAllowed, CriticalError::None, 0, true, 4},
    {"AbortOnWrite", CriticalError::None, CriticalError::FailNotAllowed, 0, true, 4},
};

class DosEnd : public ::testing::TestWithParam<EndCase> {
 protected:
  DosEnd() {
    line = LineState{};
    machine_.InstallStandardPorts(2);
  }

  int RunCardread() {
    std::string program = "CARDREAD.EXE", key = "KVK-READER-1", port = "2";
    char* argv[] = {program.data(), key.data(), port.data(), nullptr};
    try {
      return static_cast<uint8_t>(ProgramMain(3, argv));
    } catch (const sim::ProgramEnded& ended) {
      return ended.exitCode;
    }
  }

  sim::Machine machine_;
};

TEST_P(DosEnd, LeavesThePcAsItFoundIt) {
  const EndCase& c = GetParam();
  kvkterm::TerminalConfig config;
  config.cardImage = kvkterm::BuildCardImage(kvkterm::LoadCardFile(KVK_SAMPLE_CARD).fields).image;
  kvkterm::Terminal terminal(std::move(config));
  sim::Uart8250& uart = *machine_.UartAt(0x2F8);
  const uint8_t imr = machine_.pic().imr(), ier = uart.ier(), mcr = uart.mcr();
  const FarPointer vector0B = machine_.vector(0x0B), vector0C = machine_.vector(0x0C);
  machine_.createCriticalError = c.onCreate;
  machine_.writeCriticalError = c.onWrite;
  {
    kvkterm::SimLink link(machine_, uart, terminal);
    EXPECT_EQ(RunCardread(), c.exitCode);
  }
  EXPECT_EQ(machine_.programEnds, c.endedByDos ? 1 : 0);
  if (c.endedByDos) {
    EXPECT_EQ(machine_.log().size(), machine_.logSizeAtEnd)
        << "the program touched the PC after DOS had ended it";
  }
  EXPECT_EQ(terminal.received().size(), c.framesSent);
  EXPECT_EQ(machine_.criticalErrorPrompts, 0);
  EXPECT_EQ(machine_.pic().imr(), imr);
  EXPECT_EQ(uart.ier(), ier);
  EXPECT_EQ(uart.mcr(), mcr);
  EXPECT_EQ(machine_.vector(0x0B), vector0B);
  EXPECT_EQ(machine_.vector(0x0C), vector0C);
}

INSTANTIATE_TEST_SUITE_P(Cases, DosEnd, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
